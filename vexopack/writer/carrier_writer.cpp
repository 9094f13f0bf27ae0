#include "vexopack/writer/carrier_writer.h"

#include <cstring>

#include "vexopack/system/file_open.h"

namespace {

constexpr uint32_t MarkerStep = 256;
constexpr uint32_t MarkerBytes = 148;
constexpr uint32_t PieceSize = 65536;
constexpr uint64_t CarrierLimit = uint64_t(1) << 32;  // the carrier stays below 4 GiB
constexpr uint64_t MarkerEndLimit = uint64_t(1) << 31;

// The complete marker: the packing tool may hold it, the updater may not.
const char MarkerText[] =
    "***** Brackenwood XZ **** Make Updater ***** Start of Archived Data *****";
static_assert(sizeof MarkerText - 1 == 73, "73 characters before the NUL");

void MarkerBytesLe(uint8_t* out)
{
    for (uint32_t i = 0; i < 73; ++i) {
        out[2 * i] = uint8_t(MarkerText[i]);
        out[2 * i + 1] = 0;
    }
    out[146] = 0;
    out[147] = 0;
}

void PutLe32(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// Decodes one UTF-8 character at text; returns its byte count, 0 when invalid.
uint32_t DecodeUtf8(const uint8_t* text, uint32_t* code)
{
    uint8_t lead = text[0];
    uint32_t count;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        count = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    for (uint32_t i = 1; i < count; ++i) {
        // A NUL ends the text, and it is not a continuation byte either.
        if ((text[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (text[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return count;
}

bool WriteAll(FILE* output, const void* bytes, size_t length)
{
    return length == 0 || fwrite(bytes, 1, length, output) == length;
}

// Writes the text as UTF-16LE with its NUL (already validated).
bool WriteParameterText(FILE* output, const char* parametersUtf8)
{
    uint8_t piece[512];
    size_t used = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(parametersUtf8);
    for (;;) {
        uint32_t code = 0;
        uint32_t count = *p == 0 ? 1 : DecodeUtf8(p, &code);
        uint16_t units[2];
        uint32_t unitCount = 1;
        if (*p == 0) {
            units[0] = 0;
        } else if (code >= 0x10000) {
            units[0] = uint16_t(0xD800 + ((code - 0x10000) >> 10));
            units[1] = uint16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
            unitCount = 2;
        } else {
            units[0] = uint16_t(code);
        }
        for (uint32_t i = 0; i < unitCount; ++i) {
            piece[used++] = uint8_t(units[i]);
            piece[used++] = uint8_t(units[i] >> 8);
        }
        if (*p == 0) break;
        p += count;
        if (used + 4 > sizeof piece) {
            if (!WriteAll(output, piece, used)) return false;
            used = 0;
        }
    }
    return WriteAll(output, piece, used);
}

bool UpdaterHoldsMarker(const uint8_t* updater, uint32_t updaterSize)
{
    uint8_t marker[MarkerBytes];
    MarkerBytesLe(marker);
    for (uint32_t offset = 0; offset + MarkerBytes <= updaterSize; offset += MarkerStep) {
        if (memcmp(updater + offset, marker, MarkerBytes) == 0) return true;
    }
    return false;
}

}  // namespace

const char* CarrierResultText(CarrierResult result)
{
    switch (result) {
    case CarrierOk: return "carrier written";
    case CarrierParametersInvalid: return "the parameter text is not valid UTF-8";
    case CarrierUpdaterInvalid: return "the updater program is empty or already carries a payload";
    case CarrierTooLarge: return "the carrier would reach 4 GiB";
    case CarrierImageUnreadable: return "the extractor image cannot be read";
    case CarrierWriteFailed: return "the carrier cannot be written";
    case CarrierOutputUnopenable: return "the carrier file cannot be created";
    }
    return "unknown result";
}

CarrierResult ParameterBlockLength(const char* parametersUtf8, uint32_t* length)
{
    *length = 0;
    if (parametersUtf8 == nullptr || parametersUtf8[0] == 0) return CarrierOk;
    uint64_t units = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(parametersUtf8);
    while (*p != 0) {
        uint32_t code = 0;
        uint32_t count = DecodeUtf8(p, &code);
        if (count == 0) return CarrierParametersInvalid;
        units += code >= 0x10000 ? 2 : 1;
        if (units > 0x7FFFFFFF) return CarrierTooLarge;
        p += count;
    }
    *length = uint32_t((units + 1) * 2);
    return CarrierOk;
}

CarrierResult WriteCarrier(FILE* output, const uint8_t* updater, uint32_t updaterSize,
                           const char* parametersUtf8, const CarrierImage& image)
{
    uint32_t parameterLength = 0;
    CarrierResult result = ParameterBlockLength(parametersUtf8, &parameterLength);
    if (result != CarrierOk) return result;
    if (updater == nullptr || updaterSize == 0 || UpdaterHoldsMarker(updater, updaterSize)) {
        return CarrierUpdaterInvalid;
    }

    uint64_t imageSize = image.size;
    if (image.file != nullptr && !RemainingFileSize(image.file, &imageSize)) {
        return CarrierImageUnreadable;
    }
    uint64_t markerOffset = (uint64_t(updaterSize) + MarkerStep - 1) / MarkerStep * MarkerStep;
    uint64_t total = markerOffset + MarkerBytes + 4 + parameterLength + 4 + imageSize;
    if (markerOffset + MarkerBytes >= MarkerEndLimit || total >= CarrierLimit) {
        return CarrierTooLarge;
    }

    static const uint8_t zeros[MarkerStep] = {};
    uint8_t header[MarkerBytes + 4];
    MarkerBytesLe(header);
    PutLe32(header + MarkerBytes, parameterLength);
    if (!WriteAll(output, updater, updaterSize) ||
        !WriteAll(output, zeros, size_t(markerOffset - updaterSize)) ||
        !WriteAll(output, header, sizeof header)) {
        return CarrierWriteFailed;
    }
    if (parameterLength != 0 && !WriteParameterText(output, parametersUtf8)) {
        return CarrierWriteFailed;
    }
    uint8_t sizeField[4];
    PutLe32(sizeField, uint32_t(imageSize));
    if (!WriteAll(output, sizeField, 4)) return CarrierWriteFailed;

    if (image.file == nullptr) {
        if (!WriteAll(output, image.bytes, size_t(imageSize))) return CarrierWriteFailed;
    } else {
        uint8_t piece[PieceSize];
        uint64_t remaining = imageSize;
        while (remaining > 0) {
            size_t want = remaining < PieceSize ? size_t(remaining) : PieceSize;
            size_t got = fread(piece, 1, want, image.file);
            // A file that shrank since it was sized would leave S wrong.
            if (got != want) return CarrierImageUnreadable;
            if (!WriteAll(output, piece, got)) return CarrierWriteFailed;
            remaining -= got;
        }
    }
    if (fflush(output) != 0) return CarrierWriteFailed;
    return CarrierOk;
}

CarrierResult WriteCarrierFile(const char* outputPath, const uint8_t* updater,
                               uint32_t updaterSize, const char* parametersUtf8,
                               const char* imagePath)
{
    FILE* imageFile = OpenNamedFile(imagePath, "rb");
    if (imageFile == nullptr) return CarrierImageUnreadable;
    FILE* output = OpenNamedFile(outputPath, "wb");
    if (output == nullptr) {
        fclose(imageFile);
        return CarrierOutputUnopenable;
    }
    CarrierImage image = {nullptr, 0, imageFile};
    CarrierResult result = WriteCarrier(output, updater, updaterSize, parametersUtf8, image);
    fclose(imageFile);
    if (fclose(output) != 0 && result == CarrierOk) result = CarrierWriteFailed;
    if (result != CarrierOk) RemoveNamedFile(outputPath);
    return result;
}
