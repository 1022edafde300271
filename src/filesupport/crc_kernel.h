// The bulk CRC-32 register update behind CrcUpdate: carry-less multiplication folding where the
// processor has it, of 32-byte lanes where it has the wide form, slicing by 16 bytes everywhere
// else.
#pragma once

#include <cstddef>
#include <cstdint>

// The ways of computing the register, each giving the same result.
enum class CrcKernel { Sliced, Folded, WideFolded };

// Whether this processor runs the kernel.
bool CrcKernelAvailable(CrcKernel kernel);
// The register from the given kernel, which the processor must run; an input too short for a
// folding kernel goes to a narrower one.
std::uint32_t CrcUpdateWith(CrcKernel kernel, const std::uint8_t* bytes, std::size_t length,
                            std::uint32_t crc);

// The register after feeding the bytes in ascending order; the same register CrcUpdateByte keeps.
// Chooses the fastest kernel this processor runs, once per process.
std::uint32_t CrcUpdateFast(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc);
// The portable kernel: 16 table look-ups per 16 bytes, then one per byte for the rest.
std::uint32_t CrcUpdateSliced(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc);
