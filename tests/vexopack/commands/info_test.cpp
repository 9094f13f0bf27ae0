// vexopack info and --json: SHA-256 against the FIPS 180 examples and
// sha256sum, JSON strings read back by python3's json module (every byte
// of a name recoverable), and what info says of updates whose carriers
// are written by the carrier writer, checked against sha256sum of the
// package and of the file, and against osslsigncode for the signature.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/commands/json_text.h"
#include "vexopack/commands/sha256.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

std::string Digest(const Bytes& bytes, size_t piece)
{
    Sha256State state;
    Sha256Begin(&state);
    for (size_t at = 0; at < bytes.size(); at += piece)
        Sha256Add(&state, bytes.data() + at, std::min(piece, bytes.size() - at));
    uint8_t digest[Sha256DigestSize];
    Sha256End(&state, digest);
    return Sha256Hex(digest);
}

std::string Sha256Sum(const std::string& folder, const std::string& file)
{
    CommandRun run = RunIn(folder, "sha256sum " + Quote(file));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out.substr(0, 64);
}

// Runs python3 on a JSON file: the script prints "key=value" lines.
std::map<std::string, std::string> PythonFields(const std::string& folder, const std::string& jsonFile,
                                                const std::string& script)
{
    WriteFile(folder + "/fields.py", Bytes(script.begin(), script.end()));
    CommandRun run = RunIn(folder, "python3 fields.py " + Quote(jsonFile));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// A fresh folder with the sample tree in src/ packed into P.exe from PATHs.
std::string PackedSample(const std::string& name, const std::string& options, const std::string& paths)
{
    std::string folder = FreshFolder(name);
    MakeSampleTree(folder + "/src");
    WriteFile(folder + "/src/Disk1/Setup.exe", TextBytes(300, 3));
    CommandRun packed = RunIn(folder, Tool() + " pack -q -o P.exe --extractor " + Quote(TolvexPath()) + " " +
                                          options + " -C src " + paths);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return folder;
}

// Runs a vexopack command with --json output and reads that through script.
std::map<std::string, std::string> JsonFields(const std::string& folder, const std::string& command,
                                              const std::string& script)
{
    CommandRun run = RunIn(folder, Tool() + " " + command);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    WriteFile(folder + "/out.json", Bytes(run.out.begin(), run.out.end()));
    return PythonFields(folder, "out.json", script);
}

}  // namespace

// FIPS 180-2 appendix B (one block, two blocks, a million 'a') and the
// empty message; each fed whole and in pieces that straddle the blocks.
TEST(Sha256, FipsExamplesWholeAndInPieces)
{
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.message.substr(0, 20));
        Bytes bytes(v.message.begin(), v.message.end());
        for (size_t piece : {size_t(1000001), size_t(1), size_t(63), size_t(64), size_t(65)})
            EXPECT_EQ(v.digest, Digest(bytes, piece)) << "pieces of " << piece;
    }
}

// Lengths around the padding boundaries (55/56 bytes: the length still
// fits the last block or needs another one).
TEST(Sha256, AgreesWithSha256sum)
{
    std::string folder = FreshFolder("info_sha256sum");
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 100003}) {
        SCOPED_TRACE(length);
        Bytes bytes = NoiseBytes(length, uint32_t(length) + 7);
        WriteFile(folder + "/data", bytes);
        EXPECT_EQ(Sha256Sum(folder, "data"), Digest(bytes, 4096));
    }
}

// Every byte string comes back from python3's parser with errors=
// "surrogateescape" as the same bytes: code-page names, cut and overlong
// UTF-8, encoded surrogates, controls, quotes and backslashes.
TEST(JsonText, EveryByteReadsBackThroughPython)
{
    const std::string cases[] = {
        "plain.txt",
        "quote\" back\\slash /slash",
        std::string("controls \x01\x1f\t\r\n\x7f end"),
        std::string("nul \0 inside", 12),
        "caf\xc3\xa9 \xe8\xaa\xac\xe6\x98\x8e \xf0\x9f\x98\x80",  // valid UTF-8 passes through
        "caf\xe9.txt",                      // a code page 1252 byte
        "\x95\x5c\x95\x5c.txt",             // code page 932 with a trail byte like '\'
        "cut \xe8\xaa",                     // a sequence cut at the end
        "overlong \xc0\xaf \xe0\x80\xaf",   // '/' in overlong forms
        "surrogate \xed\xa0\x80",           // an encoded surrogate
        "past \xf4\x90\x80\x80",            // above U+10FFFF
        "lone \x80\xbf\xff\xfe",
    };
    std::string folder = FreshFolder("info_json_text");
    std::string json = "[", expected;
    static const char hex[] = "0123456789abcdef";
    for (const std::string& c : cases) {
        json += (json.size() == 1 ? "" : ",\n") + JsonString(c);
        for (unsigned char b : c) expected += hex[b >> 4], expected += hex[b & 15];
        expected += "\n";
    }
    json += "]\n";
    WriteFile(folder + "/names.json", Bytes(json.begin(), json.end()));
    std::string script =
        "import json, sys\n"
        "for s in json.load(open(sys.argv[1], encoding='utf-8')):\n"
        "    print(s.encode('utf-8', 'surrogateescape').hex())\n";
    WriteFile(folder + "/read.py", Bytes(script.begin(), script.end()));
    CommandRun run = RunIn(folder, "python3 read.py names.json");
    ASSERT_EQ(run.exitCode, 0) << run.err << json;
    EXPECT_EQ(expected, run.out);
    // Only printable ASCII and valid UTF-8 reach the output unescaped.
    for (unsigned char b : json) EXPECT_TRUE(b >= 0x20 || b == '\n') << int(b);
}

// Carriers with built-in parameters of every kind around one package; info
// --json read by python3. The carrier writer, not the tool's update command,
// makes them, so that parameters the updater refuses can be shown too.
TEST(VexopackInfo, TellsWhatAnUpdateRuns)
{
    std::string folder = PackedSample("info_updates", "--create-folders", "Disk1 top.txt");
    Bytes updater = ReadFile(UpdaterPath());
    std::string packageSum = Sha256Sum(folder, "P.exe");

    const struct {
        const char* name;
        const char* parameters;
        const char* setup;        // the Setup path info names
        const char* setupArgs;
        const char* runs;         // "True"/"False", as python prints them
        const char* inPackage;
        const char* folderName;
        const char* waited;
        const char* refusal;      // a piece of the refusal, or "None"
    } cases[] = {
        {"none", "", "Disk1\\Setup.exe", "", "True", "True", "Disk1", "True", "None"},
        {"args", "/A \"-s -f1\"", "Disk1\\Setup.exe", "-s -f1", "True", "True", "Disk1", "True", "None"},
        // Options fold case in ASCII; a path is matched without regard to case or slash.
        {"folded", "/s disk1/SETUP.EXE /f Stuff /w /d /h", "disk1/SETUP.EXE", "", "True", "True", "Stuff", "False",
         "None"},
        {"missing", "/S Other\\Run.exe", "Other\\Run.exe", "", "True", "False", "Disk1", "True", "None"},
        {"absolute", "/S C:\\Disk1\\Setup.exe", "C:\\Disk1\\Setup.exe", "", "True", "False", "Disk1", "True", "None"},
        {"noSetup", "/X", "Disk1\\Setup.exe", "", "False", "True", "Disk1", "True", "None"},
        // A value is taken whatever it looks like.
        {"valueLikeOption", "/S /X", "/X", "", "True", "False", "Disk1", "True", "None"},
        {"valueMissing", "/A", "Disk1\\Setup.exe", "", "True", "True", "Disk1", "True", "/A has no value"},
        {"usage", "/?", "Disk1\\Setup.exe", "", "True", "True", "Disk1", "True", "usage"},
    };
    std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "u = d['update']\n"
        "for k in ('schema', 'version', 'kind', 'size', 'sha256'): print(k + '=' + str(d[k]))\n"
        "print('package=' + d['package']['sha256'] + ' ' + str(d['package']['size']))\n"
        "a = d['archive']\n"
        "print('archive=%s %s %s %d %d %d' % (a['keyEncrypted'], a['passwordProtected'], a['createFolders'],"
        " a['folders'], a['files'], a['bytes']))\n"
        "print('signature=' + str(d['signature']['present']))\n"
        "print('parameters=' + u['parameters'])\n"
        "print('tokens=' + '|'.join(u['tokens']))\n"
        "s = u['setup']\n"
        "for k in ('path', 'parameters', 'runs', 'inPackage', 'waitedFor'): print('setup.' + k + '=' + str(s[k]))\n"
        "print('folder=' + u['folder'])\n"
        "print('refusal=' + str(u['refusal']))\n";
    CommandRun listed = RunIn(folder, Tool() + " list P.exe");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The last line of list: "N folders, M files, B bytes".
    std::string totals = listed.out.substr(listed.out.rfind('\n', listed.out.size() - 2) + 1);
    unsigned folders = 0, files = 0;
    unsigned long long bytes = 0;
    ASSERT_EQ(3, sscanf(totals.c_str(), "%u folders, %u files, %llu bytes", &folders, &files, &bytes)) << totals;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string exe = std::string("U_") + c.name + ".exe";
        ASSERT_EQ(CarrierOk, WriteCarrierFile((folder + "/" + exe).c_str(), updater.data(), uint32_t(updater.size()),
                                              c.parameters, (folder + "/P.exe").c_str()));
        auto f = JsonFields(folder, "info --json " + exe, script);
        EXPECT_EQ("vexopack-info", f["schema"]);
        EXPECT_EQ("1", f["version"]);
        EXPECT_EQ("update", f["kind"]);
        EXPECT_EQ(std::to_string(fs::file_size(folder + "/" + exe)), f["size"]);
        EXPECT_EQ(Sha256Sum(folder, exe), f["sha256"]);
        EXPECT_EQ(packageSum + " " + std::to_string(fs::file_size(folder + "/P.exe")), f["package"]);
        EXPECT_EQ("False False True " + std::to_string(folders) + " " + std::to_string(files) + " " +
                      std::to_string(bytes),
                  f["archive"]);
        EXPECT_EQ("False", f["signature"]);
        EXPECT_EQ(c.parameters, f["parameters"]);
        EXPECT_EQ(c.setup, f["setup.path"]);
        EXPECT_EQ(c.setupArgs, f["setup.parameters"]);
        EXPECT_EQ(c.runs, f["setup.runs"]);
        EXPECT_EQ(c.inPackage, f["setup.inPackage"]);
        EXPECT_EQ(c.waited, f["setup.waitedFor"]);
        EXPECT_EQ(c.folderName, f["folder"]);
        if (std::string(c.refusal) == "None") EXPECT_EQ("None", f["refusal"]);
        else EXPECT_NE(std::string::npos, f["refusal"].find(c.refusal)) << f["refusal"];
    }
    // The text form says the same of the Setup that is missing.
    CommandRun text = RunIn(folder, Tool() + " info U_missing.exe");
    EXPECT_NE(std::string::npos, text.out.find("runs:             Other\\Run.exe (NOT in the package)")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("sha256 " + packageSum)) << text.out;
}

// A package is no update; a signature that osslsigncode appends is seen
// where the PE security directory points, at the end of the file.
TEST(VexopackInfo, PackageAndSignature)
{
    std::string folder = PackedSample("info_signed", "", "Disk1");
    std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "print('kind=' + d['kind'])\n"
        "print('update=' + str(d['update']))\n"
        "print('same=' + str(d['sha256'] == d['package']['sha256'] and d['package']['offset'] == 0))\n"
        "s = d['signature']\n"
        "print('signature=' + str(s['present']) + ' ' + str(s.get('offset', 0) + s.get('size', 0)))\n";
    auto f = JsonFields(folder, "info --json P.exe", script);
    EXPECT_EQ("package", f["kind"]);
    EXPECT_EQ("None", f["update"]);
    EXPECT_EQ("True", f["same"]);
    EXPECT_EQ("False 0", f["signature"]);

    // The signature of an update: the carrier ignores what follows its image.
    Bytes updater = ReadFile(UpdaterPath());
    ASSERT_EQ(CarrierOk, WriteCarrierFile((folder + "/U.exe").c_str(), updater.data(), uint32_t(updater.size()),
                                          "/A x", (folder + "/P.exe").c_str()));
    CommandRun cert = RunIn(folder, "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                                    "-days 2 -subj '/CN=Vexo Info Test'");
    ASSERT_EQ(cert.exitCode, 0) << cert.err;
    CommandRun sign = RunIn(folder, "osslsigncode sign -certs cert.pem -key key.pem -in U.exe -out S.exe");
    ASSERT_EQ(sign.exitCode, 0) << sign.out << sign.err;
    f = JsonFields(folder, "info --json S.exe", script);
    EXPECT_EQ("update", f["kind"]);
    EXPECT_EQ("True " + std::to_string(fs::file_size(folder + "/S.exe")), f["signature"]);
    CommandRun text = RunIn(folder, Tool() + " info S.exe");
    EXPECT_NE(std::string::npos, text.out.find("signature:        appended")) << text.out;

    // The Windows build under Wine says the same, byte for byte but for its line ends.
    std::string windowsTool = "timeout 120 " + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
    for (const char* command : {" info --json S.exe", " list --json S.exe", " info S.exe"}) {
        SCOPED_TRACE(command);
        CommandRun native = RunIn(folder, Tool() + command), windows = RunIn(folder, windowsTool + command);
        ASSERT_EQ(windows.exitCode, 0) << windows.err;
        std::string out = windows.out;
        for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
        EXPECT_EQ(native.out, out);
    }
}

// list --json names every folder and file as the text list does, with the
// same sizes; python3 reads it.
TEST(VexopackInfo, ListJsonMatchesTheTextList)
{
    std::string folder = PackedSample("info_list_json", "", "Disk1 top.txt");
    // Rebuilds the rows of the text list from the JSON.
    std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "assert d['schema'] == 'vexopack-list' and d['version'] == 1 and d['kind'] == 'package'\n"
        "rows = ['%10s %10s  %-6s  %-19s  %-4s  %s' % ('-', '-', 'folder', '-', '-', f['path'] + '/')"
        " for f in d['folders']]\n"
        "rows += ['%10u %10u  %-6s  %-19s  %-4s  %s' % (f['size'], f['stored'], f['method'],"
        " f['modifiedUtc'].replace('T', ' ').rstrip('Z'),"
        " ''.join(c if f['attributes'] & b else '-' for c, b in (('R', 1), ('H', 2), ('S', 4), ('A', 32))),"
        " f['path']) for f in d['files']]\n"
        "t = d['totals']\n"
        "rows.append('%u folders, %u files, %u bytes' % (t['folders'], t['files'], t['bytes']))\n"
        "print('rows=' + '|'.join(rows))\n";
    auto f = JsonFields(folder, "list --json P.exe", script);
    CommandRun text = RunIn(folder, Tool() + " list P.exe");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The text list's rows after its two header lines and the column titles.
    std::istringstream lines(text.out);
    std::string line, rows;
    for (int i = 0; std::getline(lines, line); ++i)
        if (i >= 2) rows += (rows.empty() ? "" : "|") + line;
    EXPECT_EQ(rows, f["rows"]);
}
