/*
 * Yields 1000, 2000, 4000, 8000, 16000, then 30000 ms until reset().
 */
#include "media/Backoff.h"

#include <algorithm>

int Backoff::next()
{
    const int wait = m_nextMs;
    m_nextMs = std::min(MostMs, m_nextMs * 2);
    return wait;
}
