#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class FSEQFile;
class V2Handler;

namespace sequence_file::detail {

struct HandlerOptions;

// What tests see of a file's private state: its block index, the size of a
// delivered frame, its handler. Callers of the library have none of it.
class FileInternals {
  public:
    using BlockIndex = std::vector<std::pair<uint32_t, uint64_t>>;

    // The file must be of version 2.
    static BlockIndex& blockIndex(FSEQFile& file);
    static bool allowsExtendedBlocks(FSEQFile& file);
    static V2Handler& handler(FSEQFile& file);
    static void useHandlerOptions(FSEQFile& file, const HandlerOptions& options);
    // Version 1 or 2.
    static uint32_t& frameDataSize(FSEQFile& file);
};

} // namespace sequence_file::detail
