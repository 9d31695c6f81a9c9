#pragma once

#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A fuzz input read as a script, front to back: bytes, texts and AMF values, each drawn from the
// input in turn. Past its end every byte reads as 0, so a script cut short still reads whole.
class Script {
public:
    Script(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    template<class T, size_t N> const T& pick(const T (&table)[N]) { return table[byte() % N]; }

    // A 16-bit length, then that many bytes.
    rtmp::Bytes bytes();
    // An 8-bit length, then that many bytes.
    std::string text();
    // Bytes() decoded as AMF0, as far as they decode.
    std::vector<rtmp::AmfValue> values();

private:
    // Up to `length` bytes, fewer at the end.
    rtmp::Bytes take(size_t length);

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The name the client under test joins with, and the names of the others in its room.
inline constexpr const char* OwnName = "me";
std::string name(Script& script);
// A text the client gives meaning to (a status, an action), or one from the input.
std::string textOf(Script& script);
// Any AMF value a peer might send, nested at most three deep.
rtmp::AmfValue value(Script& script, int depth = 0);
// A keyed record, with the member names the client reads most of the time; a name may come twice.
rtmp::AmfValue record(Script& script, int depth = 0);

} // namespace fuzz
