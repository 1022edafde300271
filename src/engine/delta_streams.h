// Sequential readers over the delta streams where they lie in the buffered patch: the control
// stream is taken a byte at a time, the two bit streams a few bytes at a time, the data streams in
// pieces, all through fixed buffers so that no small read costs a system call. The five readers of
// a delta share the one open file and each reads its own stretch by position, so a stream's bytes
// are read once, straight from the patch, and no copy of them is made on disk. A buffered patch
// held in memory is read where it lies, each stream as one piece.
#pragma once

#include <cstdint>

#include "filesupport/file_handle.h"

struct StreamReader {
    FileHandle* File = nullptr;
    std::uint8_t* Buffer = nullptr;
    std::int64_t Capacity = 0;
    const std::uint8_t* Piece = nullptr;  // the bytes at hand: Buffer, or the held stream
    std::int64_t Position = 0;            // next unread byte of the piece
    std::int64_t Fill = 0;                // bytes of the piece that hold stream data
    std::int64_t NextRead = 0;    // file position of the first stream byte not yet in the buffer
    std::int64_t LeftToRead = 0;  // stream bytes not yet taken into the buffer
};

// Binds the reader to the length bytes of the open file from position start on, which the caller
// has found inside the file. Each refill sets the file's position and reads the next piece, so
// other readers of the same file may read between them; the buffer of capacity bytes is the only
// memory it uses. With held, the bytes of the file held in memory, the stream is read there.
void StartStreamReader(StreamReader& reader, FileHandle& file, std::int64_t start,
                       std::int64_t length, std::uint8_t* buffer, std::int64_t capacity,
                       const std::uint8_t* held = nullptr);

// Bytes of the stream not yet consumed.
inline std::int64_t StreamBytesLeft(const StreamReader& reader) {
    return reader.LeftToRead + (reader.Fill - reader.Position);
}

// Loads the next piece of the stream into the buffer; false at the end of the stream or on an
// error.
bool RefillStreamReader(StreamReader& reader);

// The next byte; false when the stream is used up or cannot be read.
inline bool ReadStreamByte(StreamReader& reader, std::uint8_t& byte) {
    if (reader.Position == reader.Fill && !RefillStreamReader(reader)) {
        return false;
    }
    byte = reader.Piece[reader.Position++];
    return true;
}

// Exactly n bytes, or false.
bool ReadStreamBytes(StreamReader& reader, std::uint8_t* destination, std::int64_t n);

// The next n bytes where they lie whole in the piece at hand, or else copied into scratch; nullptr
// when the stream has fewer. They stay there until the reader's next read.
inline const std::uint8_t* TakeStreamBytes(StreamReader& reader, std::int64_t n,
                                           std::uint8_t* scratch) {
    if (n <= reader.Fill - reader.Position) {
        const std::uint8_t* bytes = reader.Piece + reader.Position;
        reader.Position += n;
        return bytes;
    }
    return ReadStreamBytes(reader, scratch, n) ? scratch : nullptr;
}
