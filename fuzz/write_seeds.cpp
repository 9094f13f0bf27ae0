// Writes the seed inputs of the directory, entry, command_line and seal
// targets into fuzz/corpus/: archives from the packing tool's writer (with
// names the reader must refuse among them), frames from its frame writer,
// and command lines; signed packages (a PE program's headers, the archive, a
// certificate table) from the tests' builder; sealed packages, whole,
// damaged and signed, behind a program with a seal slot. Run by hand after a format
// change:
//   build/fuzz/fuzz/fuzz_write_seeds fuzz/corpus
#include "extractor/archive/package_seal.h"
#include "tests/archive/tiny_archive.h"
#include "tests/support/archive_defects.h"
#include "vexopack/writer/archive_writer.h"
#include "vexopack/writer/frame_writer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Builds each input in memory and writes it under Folder, in a folder per fuzz target and a file
// per seed. main sets Folder before it calls the builders; these share nothing else, so their
// order is free. Archives are made by the writer or the tests' builder and then changed byte by
// byte where a damaged one is wanted. A seed that cannot be built or opened is left out and the
// run goes on.
static std::string Folder;

// Replaces a seed of the same name. fopen makes no folders, so the target's folder must exist
// already; otherwise the error is printed and the seed is missing.
static void Save(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = Folder + "/" + target + "/" + name;
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        perror(path.c_str());
        return;
    }
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

static std::vector<uint8_t> Text(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The result points into content and does not copy it, so the vector must outlive the write and
// must not be resized in between. Passing a temporary would leave a dangling pointer.
static WriterFile MakeFile(const char* name, int32_t folder, const std::vector<uint8_t>& content, EntryMethod method)
{
    WriterFile f = {};
    f.name = name;
    f.folder = folder;
    f.attributes = 0x20;
    f.accessTime = TimeAsWrite;
    f.writeTime = 1500000000;
    f.creationTime = TimeAsWrite;
    f.fileSize = content.size();
    f.source.kind = EntryFromMemory;
    f.source.bytes = content.data();
    f.method = method;
    return f;
}

// A tree of two folders and three files, one of each method.
static void Directories()
{
    std::vector<uint8_t> text = Text("hello hello hello hello\r\n"), noise;
    // 37 is odd, so the first 256 bytes take each value once, and the other 44 repeat the start.
    // This gives the compressor little to find, unlike the text.
    for (int i = 0; i < 300; ++i) noise.push_back(uint8_t(i * 37 + 11));
    struct Variant {
        const char* seed;
        const char* folderName;
        const char* fileName;
        const char* key;
        const char* password;
        bool createFolders;
    } variants[] = {
        {"writer_tree", "Docs", "readme.txt", nullptr, nullptr, true},
        {"writer_key", "Docs", "readme.txt", "k", nullptr, false},
        {"writer_password", "Docs", "readme.txt", nullptr, "p", false},
        {"writer_key_password", "Docs", "readme.txt", "k", "p", true},
        // Written with the name checks off: the reader must refuse these.
        {"writer_dotdot", "..", "readme.txt", nullptr, nullptr, false},
        {"writer_backslash", "Docs", "a\\b", nullptr, nullptr, false},
        {"writer_colon", "Docs", "c:x", nullptr, nullptr, false},
        {"writer_device", "CON", "nul.txt", nullptr, nullptr, false},
        {"writer_device_blank", "Docs", "COM1 .log", nullptr, nullptr, false},
        {"writer_dots_blanks", ". .", "readme.txt", nullptr, nullptr, false},
        // A folder and a file that Windows takes for one name, and names
        // that Windows writes without their last dot or blank.
        {"writer_same_letters", "ROOT.TXT", "readme.txt", nullptr, nullptr, false},
        {"writer_trailing_dot", "Docs", "readme.txt.", nullptr, nullptr, false},
        {"writer_trailing_blank", "Docs ", "readme.txt", nullptr, nullptr, false},
    };
    for (const Variant& v : variants) {
        // The second folder lies in the first, and the varied file lies in the second: Docs, Sub,
        // readme.txt. The first folder stands at the top beside root.txt, which is what makes
        // ROOT.TXT clash with it.
        WriterFolder folders[] = {{v.folderName, NoParent}, {"Sub", 0}};
        WriterFile files[] = {MakeFile("root.txt", NoParent, text, EntryFramed),
                              MakeFile(v.fileName, 1, noise, EntryRaw),
                              MakeFile("stored.bin", 0, text, EntryFramedStored)};
        ArchiveDescription d = {};
        d.folders = folders;
        d.folderCount = 2;
        d.files = files;
        d.fileCount = 3;
        if (v.key) {
            d.keyText = reinterpret_cast<const uint8_t*>(v.key);
            // The keys in the table are one byte long. A longer key added there would be used only
            // up to its first byte unless this length changes too.
            d.keyLength = 1;
        }
        d.password = v.password;
        d.createFolders = v.createFolders;
        // Every name other than the two usual ones turns the writer's checks off, so a new variant
        // with a harmless new name is written unchecked as well.
        bool hostile = std::string(v.folderName) != "Docs" || std::string(v.fileName) != "readme.txt";
        ArchiveDefect defect = {hostile ? DefectUncheckedNames : DefectNone, 0, 0};
        std::vector<uint8_t> archive;
        WriterResult result = WriteBrokenArchive(&d, defect, nullptr, 0, &archive);
        if (result != WriterOk) {
            fprintf(stderr, "%s: %s\n", v.seed, WriterResultText(result));
            continue;
        }
        Save("directory", v.seed, archive);
    }
}

// A package behind PE headers, signed, and with its security directory
// pointing past the file and inside the archive.
static void SignedPackages()
{
    Tiny::Archive a;
    a.program = Tiny::PeProgram();
    Tiny::File f;
    f.name = "readme.txt";
    f.content = Text("hello hello hello hello\r\n");
    a.files = {f};
    a.key = "k";
    // The unsigned bytes are kept because their size tells where the archive ends, which the
    // signed copy no longer shows.
    std::vector<uint8_t> plain = Tiny::Build(a).bytes, signedPackage = plain;
    Tiny::AppendSignature(signedPackage, 64);
    Save("directory", "signed", signedPackage);
    std::vector<uint8_t> past = signedPackage;
    // The second field of the security directory is the table's size. The table has 64 bytes and
    // ends the file, so 65 reaches one byte past it.
    Tiny::Set32(past.data() + Tiny::PeSecurityDirectory + 4, 65);
    Save("directory", "signed_table_past_end", past);
    std::vector<uint8_t> inside = signedPackage;
    Tiny::Set32(inside.data() + Tiny::PeSecurityDirectory, uint32_t(plain.size() - 16));
    // The table now starts 16 bytes before the archive's end, and its size grows to match, so it
    // still ends exactly with the file. Only its start is wrong; a check of the end alone would
    // accept it.
    Tiny::Set32(inside.data() + Tiny::PeSecurityDirectory + 4, uint32_t(inside.size() - (plain.size() - 16)));
    Save("directory", "signed_table_inside_archive", inside);
}

// Packages from the writer behind a PE program with a seal slot: sealed,
// with a bit of the archive and of the seal changed, without a seal, with
// the slot twice, and signed.
static void SealedPackages()
{
    std::vector<uint8_t> program = Tiny::PeProgram(1024);
    // The marker must be in the program before the archive is written, as the writer fills the
    // slot it finds there.
    memcpy(program.data() + 600, SealMarker, SealMarkerSize);
    std::vector<uint8_t> text = Text("hello hello hello hello\r\n");
    WriterFile files[] = {MakeFile("readme.txt", NoParent, text, EntryFramed),
                          MakeFile("raw.txt", NoParent, text, EntryRaw)};
    ArchiveDescription d = {};
    d.files = files;
    d.fileCount = 2;
    std::vector<uint8_t> sealed;
    // The changed and signed seeds below start from this package, so without it there is nothing
    // to save.
    if (WriteArchiveToMemory(&d, program.data(), uint32_t(program.size()), &sealed, nullptr) != WriterOk) return;
    Save("seal", "sealed", sealed);
    std::vector<uint8_t> changed = sealed;
    // Byte 12 behind the program, 1036 in the file. Flipping one bit keeps the length, so only the
    // checksum can show the change.
    changed[program.size() + 12] ^= 0x20;
    Save("seal", "archive_changed", changed);
    std::vector<uint8_t> seal = sealed;
    // Changes the seventh byte behind the marker. The marker itself stays whole, so the slot is
    // still found and its fields are what fails.
    seal[600 + SealMarkerSize + 6] ^= 0x01;
    Save("seal", "seal_changed", seal);
    std::vector<uint8_t> trailer = sealed;
    // The second byte from the end belongs to the trailer, through which the archive is located.
    trailer[trailer.size() - 2] ^= 0x10;
    Save("seal", "trailer_changed", trailer);
    std::vector<uint8_t> none;
    if (WriteArchiveToMemory(&d, Tiny::PeProgram(1024).data(), 1024, &none, nullptr) == WriterOk) {
        // Put in after the write, so the writer saw no slot and the bytes behind the marker are
        // still the program's own.
        memcpy(none.data() + 600, SealMarker, SealMarkerSize);
        Save("seal", "unsealed", none);
    }
    std::vector<uint8_t> twice = program;
    memcpy(twice.data() + 800, SealMarker, SealMarkerSize);
    std::vector<uint8_t> twoSlots;
    if (WriteArchiveToMemory(&d, twice.data(), uint32_t(twice.size()), &twoSlots, nullptr) == WriterOk)
        Save("seal", "two_slots", twoSlots);
    std::vector<uint8_t> signedPackage = sealed;
    // Signed after sealing: the table goes behind the archive, so the file's length no longer
    // gives the archive's end.
    Tiny::AppendSignature(signedPackage, 64);
    Save("seal", "signed", signedPackage);
}

// Control bytes (see entry_fuzzer.cpp) and the entry data.
static std::vector<uint8_t> Entry(uint8_t mode, uint32_t fileSize, const std::vector<uint8_t>& data)
{
    // Seven control bytes: the mode, the size in three bytes from the lowest up, and three zeros.
    // A size of 840 (0x348) becomes 48 03 00. Sizes of 2^24 or more would lose their upper bits.
    std::vector<uint8_t> input = {mode, uint8_t(fileSize), uint8_t(fileSize >> 8), uint8_t(fileSize >> 16), 0, 0, 0};
    input.insert(input.end(), data.begin(), data.end());
    return input;
}

// Each piece becomes a frame of its own, and the last one takes the rest: 840 bytes in pieces of
// 300 give 300, 300 and 240. An empty block gives no frames. The piece must not be 0, or the loop
// would never advance.
static std::vector<uint8_t> Frames(const std::vector<uint8_t>& block, FrameMode mode, uint32_t piece)
{
    std::vector<uint8_t> out, frame(FrameSizeLimit);
    for (size_t at = 0; at < block.size(); at += piece) {
        uint32_t length = uint32_t(block.size() - at < piece ? block.size() - at : piece);
        uint32_t size = WriteFrame(block.data() + at, length, mode, frame.data());
        out.insert(out.end(), frame.begin(), frame.begin() + size);
    }
    return out;
}

static void Entries()
{
    std::vector<uint8_t> text;
    // Forty lines of 21 bytes, 840 in all. The number runs from 0 to 6 and starts again, so the
    // lines repeat and compress well.
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> line = Text("line " + std::to_string(i % 7) + " of the entry\r\n");
        text.insert(text.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> compressed = Frames(text, FrameCompressOrStore, 32768);
    std::vector<uint8_t> pieces = Frames(text, FrameCompressOrStore, 300);
    std::vector<uint8_t> stored = Frames(text, FrameStoreOnly, 200);
    uint32_t size = uint32_t(text.size());
    Save("entry", "frames", Entry(0, size, compressed));
    // The seeds named for a key differ from their partners only in the lowest bit of the mode; the
    // data are the same bytes, and nothing is encrypted here.
    Save("entry", "frames_key", Entry(1, size, compressed));
    Save("entry", "frames_in_pieces", Entry(0, size, pieces));
    Save("entry", "frames_in_pieces_key", Entry(1, size, pieces));
    Save("entry", "stored_frames_alternative", Entry(4, size, stored));
    Save("entry", "stored_frames_key", Entry(5, size, stored));
    Save("entry", "raw", Entry(2, size, text));
    Save("entry", "raw_key", Entry(3, size, text));
    // Index 5 is the middle one of the three bytes that Entry leaves zero, so 2 there means 2 *
    // 256. The entry has 840 bytes, more than the sink takes.
    std::vector<uint8_t> refused = Entry(9, size, pieces);
    refused[5] = 2;  // the sink takes 512 bytes
    Save("entry", "refused_by_sink", refused);
}

static void CommandLines()
{
    // The pairs are seed name and command line. In lead_byte_quote a quote and a backslash follow
    // 0x95, a lead byte in code page 932, so reading by bytes and by characters can differ.
    const char* lines[][2] = {
        {"quoted_path", "\"C:\\My Files\\pack.exe\" second"},
        {"joined_pieces", "ab\"c d\"e"},
        {"empty_quotes", "\"\" x"},
        {"bare_name", "pack"},
        {"blanks_and_tab", "  a \t b   c "},
        {"lead_byte_quote", "\x95\x22 x \"\x95\x5c y\""},
        {"odd_quote", "\"a b"},
    };
    for (auto& line : lines) Save("command_line", line[0], Text(line[1]));
    std::string many;
    for (int i = 0; i < 200; ++i) many += "a" + std::to_string(i) + " ";
    Save("command_line", "many_arguments", Text(many));
    Save("command_line", "long_argument", Text(std::string(1100, 'x')));
    // A second argument follows the long one, so the parser must also find its way on from there.
    Save("command_line", "longest_argument", Text(std::string(1023, 'y') + " z"));
}

int main(int argc, char** argv)
{
    // A wrong argument count is the only case with an exit code other than 0; seeds that fail show
    // only in the messages, if at all.
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    Folder = argv[1];
    Directories();
    SignedPackages();
    SealedPackages();
    Entries();
    CommandLines();
    return 0;
}
