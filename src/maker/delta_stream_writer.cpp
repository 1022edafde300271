// Writing bytes, bits and numbers into the streams of a delta.
#include "maker/delta_stream_writer.h"

namespace {

int WidthOf(std::uint32_t magnitude) {
    int width = 1;
    while (width < 4 && (magnitude >> (8 * width)) != 0) {
        ++width;
    }
    return width;
}

}  // namespace

std::int64_t LargestMagnitude(std::int64_t addressRange) {
    for (std::int64_t limit : NumberWidthLimits) {
        if (addressRange <= limit) {
            return limit;
        }
    }
    return 0x7FFFFFFF;
}

void PutByte(DeltaStreamWriter& writer, DeltaStream stream, std::uint8_t byte) {
    writer.Streams[stream].push_back(byte);
}

void PutBit(DeltaStreamWriter& writer, DeltaStream stream, int bit) {
    std::vector<std::uint8_t>& bytes = writer.Streams[stream];
    if (writer.BitsUsed[stream] == 8) {
        bytes.push_back(0);
        writer.BitsUsed[stream] = 0;
    }
    bytes.back() = static_cast<std::uint8_t>(bytes.back() | (bit << writer.BitsUsed[stream]));
    ++writer.BitsUsed[stream];
}

void PutNumber(DeltaStreamWriter& writer, std::int64_t value) {
    const auto magnitude = static_cast<std::uint32_t>(value < 0 ? -value : value);
    const int width = WidthOf(magnitude);
    PutBit(writer, BitsB, value < 0 ? 1 : 0);
    PutByte(writer, ControlStream, static_cast<std::uint8_t>(magnitude >> (8 * (width - 1))));
    // Each flag says whether one more byte follows; the second-byte flag travels in BitsB, the
    // others in BitsA. No flag is written after a 0 or beyond what the range allows.
    for (int flag = 0; flag < 3 && writer.AddressRange > NumberWidthLimits[flag]; ++flag) {
        const bool more = flag + 1 < width;
        PutBit(writer, flag == 0 ? BitsB : BitsA, more ? 1 : 0);
        if (!more) {
            break;
        }
        PutByte(writer, ControlStream,
                static_cast<std::uint8_t>(magnitude >> (8 * (width - 2 - flag))));
    }
}
