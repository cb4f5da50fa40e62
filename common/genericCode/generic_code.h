// Thousands separators, human-readable sizes, block-count conversions and
// strict parsing of unsigned numbers, shared by many pages and modules.
//
// Output buffers are the caller's and must be large enough: a formatted
// number grows by one character per separator, and a size text needs at most
// 32 bytes. Number parsers report their outcome through the status output
// (0, 22, 34, 61 or a system error number) and return 22 only for missing
// arguments (see the convention in common/export.h).
#pragma once

#include "common/export.h"

// Formats `value` with `format` (one integer conversion, for example "%d KB"
// or "%u") into `out` and groups every run of digits with ",".
ZEP_API void CreateStringWithCommas(unsigned long value, char* out, const char* format);

// The same for the 64-bit number whose 32-bit halves are `low` and `high`;
// a format taking a 32-bit argument ("%d") shows the low half only.
ZEP_API void CreateLargeNumberStringWithCommas(unsigned long low, unsigned long high, char* out,
                                               const char* format);

// `blocks` x `blockSize` bytes as "1023", "1KB", "1.50KB" (or "1.50 KB" when
// `wide` is non-zero), up to "EB". Returns the length written.
ZEP_API int convert_blocks_to_human_readable_string(char* out, unsigned long long blocks,
                                                    unsigned long long blockSize, int wide);
// The wide form of the above.
ZEP_API int convert_blocks_to_string(unsigned long long blocks, unsigned long long blockSize,
                                     char* out);

// A count of 2^fromBits-byte blocks as a count of 2^toBits-byte blocks,
// rounded up.
ZEP_API unsigned long long cvtBlockCntDiffSize(unsigned long long count, unsigned int fromBits,
                                               unsigned int toBits);
// A byte count as a count of 2^blkSizeBits-byte blocks, rounded up
// (blkSizeBits below 64).
ZEP_API unsigned long long cvtBytesToBlocks(unsigned long long bytes, unsigned int blkSizeBits);
// A block count converted between two block sizes of which the larger is a
// multiple of the smaller; saturates at the largest count. 0, or 22 for a
// size of 0 or sizes that are not multiples.
ZEP_API int cvtBlkCntDiffSizeUsingMultiply(unsigned long long* out, unsigned long long newBlockSize,
                                           unsigned long long count,
                                           unsigned long long oldBlockSize);

// Parses one unsigned number (decimal, "0x" hexadecimal or leading-zero
// octal) with optional white space around it. `status` receives 0 or the
// reason it is not a valid number; with a non-zero `messageSize` a message
// of at most messageSize - 1 characters goes to `message` and its length to
// `messageLength`. `value` is written only on success.
ZEP_API int Gen_ReadU64ValFromStr(const char* text, unsigned long long* value, int* status,
                                  unsigned int messageSize, int* messageLength, char* message);
ZEP_API int Gen_ReadU32ValFromStr(const char* text, unsigned int* value, int* status,
                                  unsigned int messageSize, int* messageLength, char* message);
