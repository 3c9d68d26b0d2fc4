/*
 * Records each limit it is asked with and answers with the same block count.
 */
#include "ReservingHandler.h"

ReservingHandler::ReservingHandler(V2FSEQFile* file, uint32_t blocks)
    : V2NoneCompressionHandler(file), m_blocks(blocks) {}

uint32_t ReservingHandler::computeMaxBlocks(int maxBlocks) {
    m_limits.push_back(maxBlocks);
    return m_blocks;
}
