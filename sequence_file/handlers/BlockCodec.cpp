#include "sequence_file/handlers/BlockCodec.h"

// Out of line, so that the classes' tables of virtual functions have one home.
BlockCodec::Compressor::~Compressor() = default;

BlockCodec::~BlockCodec() = default;
