#pragma once
#include <cstdint>
#include <cstdio>

// Writes an update carrier: the updater program, filler up to a multiple
// of 256, the payload marker with its NUL, the parameter block and the
// ExtractorImage (the self-extractor with its archive appended). The
// updater finds the marker by scanning its own file in 256-byte steps.
//
//   offset          size  content
//   0               M     updater program, then zero filler; M % 256 == 0
//   M               148   marker: 73 UTF-16LE characters and a UTF-16 NUL
//   M + 148         4     L: parameter block bytes (0: no built-in parameters)
//   M + 152         L     parameter text, UTF-16LE, its NUL counted in L
//   M + 152 + L     4     S: ExtractorImage bytes
//   M + 156 + L     S     ExtractorImage
//
// Integers are unsigned 32-bit little-endian. The whole carrier must stay
// below 4 GiB (and M + 148 below 2^31), as the updater handles positions
// as 32-bit values. A signature may be appended to the finished file; the
// updater ignores what follows the image.
//
// The parameter text is the updater's built-in command line, for example
// "/A \"-s -f1\" /X". The updater splits it at white space and control
// characters; a double quote starts a token that runs to the next double
// quote (quotes neither escape nor join), so it cannot hold a double quote
// inside a quoted value. At most 62 tokens are accepted.
//
// No function throws; each returns a CarrierResult. On a failure the output
// may hold a partial carrier: the caller removes the file.

enum CarrierResult : int {
    CarrierOk = 0,
    CarrierParametersInvalid = 1,  // the parameter text is not valid UTF-8
    CarrierUpdaterInvalid = 2,     // updater empty, or it already holds a marker at a 256 step
    CarrierTooLarge = 3,           // the carrier would reach 4 GiB (or M + 148 2^31)
    CarrierImageUnreadable = 4,    // the image file cannot be opened, sized or read to its end
    CarrierWriteFailed = 5,        // writing the output failed (disk full, closed stream)
    CarrierOutputUnopenable = 6,   // the output file cannot be created
};

// A short English text for a result, for messages.
const char* CarrierResultText(CarrierResult result);

// Where the ExtractorImage comes from: bytes in memory, or a file read in
// 64 KiB pieces (images of hundreds of MB are never held in memory).
// Exactly one of bytes (with size) or file is used: file when not null.
// A file is read from its current position to its end; its size is taken
// by seeking, so it must be a seekable regular file.
struct CarrierImage {
    const uint8_t* bytes;
    uint64_t size;
    FILE* file;
};

// Writes the carrier to output (opened for binary writing) from the
// updater program's bytes, the parameter text (UTF-8, null or "" for L = 0)
// and the image. Writes nothing when a check before the first byte fails
// (parameters, updater, size).
CarrierResult WriteCarrier(FILE* output, const uint8_t* updater, uint32_t updaterSize,
                           const char* parametersUtf8, const CarrierImage& image);

// The same into a new file at outputPath (replaced when it exists), with
// the image streamed from imagePath, which must be another file. The
// output is closed on return; on a failure it is removed again.
CarrierResult WriteCarrierFile(const char* outputPath, const uint8_t* updater,
                               uint32_t updaterSize, const char* parametersUtf8,
                               const char* imagePath);

// The parameter block's length L for a text: (UTF-16 units + 1) * 2, or 0
// for an empty text. Returns CarrierParametersInvalid for invalid UTF-8
// (overlong forms, surrogates, values past U+10FFFF, cut sequences).
CarrierResult ParameterBlockLength(const char* parametersUtf8, uint32_t* length);
