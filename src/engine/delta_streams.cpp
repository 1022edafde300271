// Buffered sequential reading of the delta streams from their places in the buffered patch.
#include "engine/delta_streams.h"

#include <algorithm>
#include <cstring>

void StartStreamReader(StreamReader& reader, FileHandle& file, std::int64_t start,
                       std::int64_t length, std::uint8_t* buffer, std::int64_t capacity,
                       const std::uint8_t* held) {
    reader.File = &file;
    reader.Buffer = buffer;
    reader.Capacity = capacity;
    reader.Piece = buffer;
    reader.Position = 0;
    reader.Fill = 0;
    reader.NextRead = start;
    reader.LeftToRead = std::max<std::int64_t>(0, length);
    if (held != nullptr) {
        reader.Piece = held + start;
        reader.Fill = reader.LeftToRead;
        reader.NextRead += reader.LeftToRead;
        reader.LeftToRead = 0;
    }
}

bool RefillStreamReader(StreamReader& reader) {
    const std::int64_t piece = std::min(reader.LeftToRead, reader.Capacity);
    if (piece == 0 || !SetFilePosition(*reader.File, reader.NextRead) ||
        !ReadBlock(*reader.File, reader.Buffer, piece)) {
        return false;
    }
    reader.Piece = reader.Buffer;
    reader.Position = 0;
    reader.Fill = piece;
    reader.NextRead += piece;
    reader.LeftToRead -= piece;
    return true;
}

bool ReadStreamBytes(StreamReader& reader, std::uint8_t* destination, std::int64_t n) {
    if (n > StreamBytesLeft(reader)) {
        return false;
    }
    while (n > 0) {
        if (reader.Position == reader.Fill && !RefillStreamReader(reader)) {
            return false;
        }
        const std::int64_t take = std::min(n, reader.Fill - reader.Position);
        std::memcpy(destination, reader.Piece + reader.Position, static_cast<std::size_t>(take));
        reader.Position += take;
        destination += take;
        n -= take;
    }
    return true;
}
