#include "handlers/BlockCodec.h"

namespace sequence_file::detail {

// Out of line, so that the classes' tables of virtual functions have one home.
BlockCodec::Compressor::~Compressor() = default;

BlockCodec::~BlockCodec() = default;

} // namespace sequence_file::detail
