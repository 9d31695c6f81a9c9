// AMF0 decoder: any input decodes or fails cleanly, and whatever decodes re-encodes to
// bytes that decode to the same bytes again.
#include "rtmp/AmfDecoder.h"
#include "rtmp/AmfEncoder.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rtmp::AmfDecoder decoder(rtmp::ByteView(data, size));
    std::vector<rtmp::AmfValue> values;
    if (decoder.decodeAll(values) != rtmp::DecodeStatus::Done)
        return 0;
    rtmp::Bytes once;
    rtmp::encodeAmf0(values, once);
    rtmp::AmfDecoder again(once);
    std::vector<rtmp::AmfValue> second;
    if (again.decodeAll(second) != rtmp::DecodeStatus::Done)
        std::abort();
    rtmp::Bytes twice;
    rtmp::encodeAmf0(second, twice);
    if (once != twice)
        std::abort();
    return 0;
}
