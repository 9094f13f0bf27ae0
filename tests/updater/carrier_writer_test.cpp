// The carrier writer: byte layout, parameter encoding, streaming from a
// file, and the checks that keep a broken carrier from being written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vexopack/writer/carrier_writer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const char MarkerText[] = "***** Brackenwood XZ **** Make Updater ***** Start of Archived Data *****";

uint32_t Le32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(seed + i * 7 + (i >> 9));
    return out;
}

std::string TempPath(const char* name)
{
    return std::string(VEXO_BINARY_DIR) + "/tests/updater/" + name;
}

Bytes ReadAll(const std::string& path)
{
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t piece[65536];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, f)) > 0) out.insert(out.end(), piece, piece + got);
    fclose(f);
    return out;
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

CarrierResult WriteToMemory(const Bytes& updater, const char* parameters, const Bytes& image,
                            Bytes* out, const char* name)
{
    std::string path = TempPath(name);
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, f);
    CarrierImage source = {image.data(), image.size(), nullptr};
    CarrierResult result = WriteCarrier(f, updater.data(), uint32_t(updater.size()), parameters, source);
    fclose(f);
    *out = ReadAll(path);
    remove(path.c_str());
    return result;
}

// Checks every field against the layout, with the expected block bytes.
void ExpectLayout(const Bytes& carrier, const Bytes& updater, const Bytes& block, const Bytes& image)
{
    size_t m = (updater.size() + 255) / 256 * 256;
    ASSERT_EQ(m + 148 + 4 + block.size() + 4 + image.size(), carrier.size());
    EXPECT_TRUE(std::equal(updater.begin(), updater.end(), carrier.begin()));
    for (size_t i = updater.size(); i < m; ++i) ASSERT_EQ(0, carrier[i]) << i;
    for (size_t i = 0; i < 73; ++i) {
        ASSERT_EQ(uint8_t(MarkerText[i]), carrier[m + 2 * i]);
        ASSERT_EQ(0, carrier[m + 2 * i + 1]);
    }
    EXPECT_EQ(0, carrier[m + 146]);
    EXPECT_EQ(0, carrier[m + 147]);
    EXPECT_EQ(block.size(), Le32(carrier, m + 148));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), carrier.begin() + long(m + 152)));
    EXPECT_EQ(image.size(), Le32(carrier, m + 152 + block.size()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), carrier.begin() + long(m + 156 + block.size())));
}

TEST(CarrierWriter, LayoutForUpdaterSizesAndParameterTexts)
{
    const struct {
        size_t updaterSize;
        const char* parameters;
        Bytes block;
    } cases[] = {
        {300, nullptr, {}},
        {512, "", {}},  // already a multiple of 256: no filler
        {1, "/X", {'/', 0, 'X', 0, 0, 0}},
        // e acute and U+1F600, which takes a surrogate pair.
        {257, "\xC3\xA9\xF0\x9F\x98\x80", {0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updaterSize);
        Bytes updater = Pattern(c.updaterSize, 1);
        Bytes image = Pattern(1000, 9);
        Bytes carrier;
        ASSERT_EQ(CarrierOk, WriteToMemory(updater, c.parameters, image, &carrier, "layout.bin"));
        ExpectLayout(carrier, updater, c.block, image);
    }
}

TEST(CarrierWriter, StreamedImageEqualsImageInMemory)
{
    // Larger than several 64 KiB pieces and not a multiple of one.
    Bytes image = Pattern(5 * 65536 + 123, 3);
    Bytes updater = Pattern(1000, 5);
    std::string imagePath = TempPath("stream_image.bin");
    std::string outputPath = TempPath("stream_carrier.bin");
    WriteAll(imagePath, image);
    ASSERT_EQ(CarrierOk, WriteCarrierFile(outputPath.c_str(), updater.data(), uint32_t(updater.size()),
                                          "/A \"-s -f1\"", imagePath.c_str()));
    Bytes expected;
    ASSERT_EQ(CarrierOk, WriteToMemory(updater, "/A \"-s -f1\"", image, &expected, "stream_mem.bin"));
    EXPECT_EQ(expected, ReadAll(outputPath));
    remove(imagePath.c_str());
    remove(outputPath.c_str());
}

TEST(CarrierWriter, RefusesBeforeWritingAnything)
{
    Bytes updater = Pattern(600, 2);
    Bytes withMarker = Pattern(600, 2);
    for (size_t i = 0; i < 73; ++i) {
        withMarker[256 + 2 * i] = uint8_t(MarkerText[i]);
        withMarker[256 + 2 * i + 1] = 0;
    }
    withMarker[256 + 146] = withMarker[256 + 147] = 0;
    Bytes image = Pattern(10, 4);
    const struct {
        const char* what;
        const Bytes* updater;
        const char* parameters;
        CarrierResult result;
    } cases[] = {
        {"cut sequence", &updater, "/A \xC3", CarrierParametersInvalid},
        {"overlong form", &updater, "\xC0\xAF", CarrierParametersInvalid},
        {"surrogate", &updater, "\xED\xA0\x80", CarrierParametersInvalid},
        {"past U+10FFFF", &updater, "\xF4\x90\x80\x80", CarrierParametersInvalid},
        {"stray continuation", &updater, "\x80", CarrierParametersInvalid},
        {"updater with a marker", &withMarker, nullptr, CarrierUpdaterInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes carrier;
        EXPECT_EQ(c.result, WriteToMemory(*c.updater, c.parameters, image, &carrier, "refuse.bin"));
        EXPECT_TRUE(carrier.empty());
    }
    // A marker off the 256-byte steps is no marker to the updater.
    Bytes offStep = Pattern(600, 2);
    for (size_t i = 0; i < 73; ++i) offStep[258 + 2 * i] = uint8_t(MarkerText[i]), offStep[259 + 2 * i] = 0;
    Bytes carrier;
    EXPECT_EQ(CarrierOk, WriteToMemory(offStep, nullptr, image, &carrier, "offstep.bin"));
}

TEST(CarrierWriter, SizeLimitsAndFailures)
{
    Bytes updater = Pattern(100, 1);
    std::string path = TempPath("limits.bin");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    // Sizes only: the checks come before the first byte, so no memory is read.
    // M = 256, so the fields and this image make exactly 4 GiB.
    CarrierImage atLimit = {updater.data(), (uint64_t(1) << 32) - 256 - 156, nullptr};
    EXPECT_EQ(CarrierTooLarge, WriteCarrier(f, updater.data(), 100, nullptr, atLimit));
    CarrierImage tooBig = {updater.data(), uint64_t(1) << 32, nullptr};
    EXPECT_EQ(CarrierTooLarge, WriteCarrier(f, updater.data(), 100, "/X", tooBig));
    fclose(f);
    EXPECT_TRUE(ReadAll(path).empty());

    // Output that cannot be written.
    f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    CarrierImage small = {updater.data(), 10, nullptr};
    EXPECT_EQ(CarrierWriteFailed, WriteCarrier(f, updater.data(), 100, nullptr, small));
    fclose(f);

    // A missing image file: nothing created.
    remove(path.c_str());
    EXPECT_EQ(CarrierImageUnreadable,
              WriteCarrierFile(path.c_str(), updater.data(), 100, nullptr, TempPath("missing.bin").c_str()));
    EXPECT_EQ(nullptr, fopen(path.c_str(), "rb"));
}

TEST(CarrierWriter, ParameterBlockLength)
{
    uint32_t length = 99;
    EXPECT_EQ(CarrierOk, ParameterBlockLength(nullptr, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(CarrierOk, ParameterBlockLength("/X /D", &length));
    EXPECT_EQ(12u, length);
    EXPECT_EQ(CarrierParametersInvalid, ParameterBlockLength("\xFF", &length));
}

}  // namespace
