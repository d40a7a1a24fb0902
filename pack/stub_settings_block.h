// The stub's settings block as qelpack sees it in a stub's file: found by
// its marker, which a stub of this qelpack holds exactly once, and written
// when a package is built (package_format.h).
#ifndef QEL_STUB_SETTINGS_BLOCK_H
#define QEL_STUB_SETTINGS_BLOCK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

// The offset of the block within `bytes[0, end)`: 1 when the marker stands
// there exactly once. 0 when it is missing (a stub from before the block,
// or no stub of ours) or stands more than once.
int findStubSettings(const std::vector<unsigned char>& bytes, size_t end, size_t* at);

// The settings blocks among the first `end` bytes of `stream`, read a
// piece at a time, so the memory taken does not follow `end`: how many
// stand there (0, 1, or 2 for two or more), and the first one's flags in
// *flags (0 when there is none). -1 with errno set when a seek or read
// fails.
int scanStubSettings(FILE* stream, uint64_t end, uint32_t* flags);

// The flags the block at `at` holds.
uint32_t readStubSettings(const std::vector<unsigned char>& bytes, size_t at);

// Writes `flags` into the block at `at`.
void writeStubSettings(std::vector<unsigned char>* bytes, size_t at, uint32_t flags);

#endif
