// Buffered sequential reading of the extracted delta streams.
#include "engine/delta_streams.h"

#include <algorithm>
#include <cstring>

// Feeds sequential reads from a stream file through the caller's buffer, starting with position
// equal to fill so that the first read triggers a refill.
void StartStreamReader(StreamReader& reader, FileHandle& file, std::uint8_t* buffer,
                       std::int64_t capacity) {
    reader.file = &file;
    reader.buffer = buffer;
    reader.capacity = capacity;
    reader.position = 0;
    reader.fill = 0;
    reader.leftInFile = std::max<std::int64_t>(0, FileSizeOf(file));
    reader.bitIndex = 0;
    reader.currentByte = 0;
}

// Overwrites the buffer from its start, so call it only once position has reached fill. The counts
// change only after a successful read.
bool RefillStreamReader(StreamReader& reader) {
    const std::int64_t piece = std::min(reader.leftInFile, reader.capacity);
    if (piece == 0 || !ReadBlock(*reader.file, reader.buffer, piece)) {
        return false;
    }
    reader.position = 0;
    reader.fill = piece;
    reader.leftInFile -= piece;
    return true;
}

bool ReadStreamBytes(StreamReader& reader, std::uint8_t* destination, std::int64_t n) {
    // A request past the stream's end fails here before consuming anything.
    if (n > StreamBytesLeft(reader)) {
        return false;
    }
    while (n > 0) {
        if (reader.position == reader.fill && !RefillStreamReader(reader)) {
            return false;
        }
        // With 10 bytes buffered and n = 30, this takes 10, then 20 after a refill.
        const std::int64_t take = std::min(n, reader.fill - reader.position);
        std::memcpy(destination, reader.buffer + reader.position, static_cast<std::size_t>(take));
        reader.position += take;
        destination += take;
        n -= take;
    }
    return true;
}
