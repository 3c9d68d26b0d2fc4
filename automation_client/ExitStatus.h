#pragma once

// Exit statuses of cuer.
namespace ExitStatus {
inline constexpr int kSuccess = 0;
// Usage, input, launch and answer errors.
inline constexpr int kFailure = 1;
// Tessaly answered with a result code other than success.
inline constexpr int kHostError = 2;
} // namespace ExitStatus
