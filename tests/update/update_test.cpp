/*
 * Exercises the self-update in two layers. The rule tests feed tables of text to the helpers that
 * read manifests, compare versions, judge markers and build or check the texts used. The step
 * tests run update_run against a system of callbacks that record child runs, pauses and exit
 * requests and answer with prepared outcomes, so nothing is downloaded, waited for or installed.
 * Files are real, under a temporary folder named after the process. An attempt is judged by its
 * end value, the children started, the marker and the installer file left behind.
 */
#include "update/update.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/signing_key.hpp"

namespace kelv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has the 64 lower-case hex digits is_sha256_text asks for. It starts with 0, so a test can put
// another hex digit there and get a different but well-formed digest.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(UpdateRules, ManifestValues) {
    const struct {
        std::string manifest, key;
        std::optional<std::string> value;
    } cases[] = {
        {R"({"name":"1.0.6"})", "name", "1.0.6"},
        {"{\"name\" \t:\n \"1.0.6\"}", "name", "1.0.6"},
        {R"({"name":106})", "name", std::nullopt},
        {R"({"name":"1.0.6)", "name", std::nullopt},  // never closed
        {R"({"x":"1","name":"a\"b"})", "name", "a\\"},  // no unescaping
        {R"({"name":1,"name":"1.0.6"})", "name", std::nullopt},  // only the first occurrence
        {R"({"filename":"x"})", "name", std::nullopt},
        {R"({"sha256":""})", "sha256", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_value(c.manifest, c.key), c.value) << c.manifest;
}

TEST(UpdateRules, SizeAsTextAsNumberOrNot) {
    const struct {
        std::string manifest;
        std::uint64_t size;
    } cases[] = {
        {R"({"size":"1234567"})", 1234567},
        {R"({"size":"+42"})", 42},
        {R"({"size":1234567,"name":"x"})", 1234567},
        {"{\"size\":  \n 99}", 99},
        {R"({"size" : 99})", 0},  // neither form
        {R"({"size":"12x"})", 0},
        {R"({"size":"123456789012345678901234567890"})", 0},  // overflow
        {R"({"size":123456789012345678901234567890})", 0},
        {R"({"size":""," "size":5})", 0},
        {R"({"name":"1"})", 0},
        {R"({"size":-5})", 0},
    };
    // Zero stands for no usable size. White space may follow the colon of a bare number but not
    // precede it. An empty quoted size gives 0 even when a number form comes later in the text,
    // and 30 digits give 0 because they do not fit in 64 bits.
    for (const auto& c : cases) EXPECT_EQ(manifest_size(c.manifest), c.size) << c.manifest;
}

TEST(UpdateRules, VersionComparison) {
    const struct {
        std::string offered;
        bool newer;
    } cases[] = {
        {"1.0.6", true}, {"1.1", true}, {"1.0.5.1", true}, {"2", true}, {" 1 . 0 . 6 ", true}, {"+1.0.+6", true},
        {"1.0.5", false}, {"1.0.5.0", false}, {"1.0.4", false}, {"1.0", false}, {"1.0.6-beta", false},
        {"v2.0.0", false}, {"", false}, {"1.0.99999999999999999999999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version_is_newer(c.offered, "1.0.5"), c.newer) << c.offered;
}

TEST(UpdateRules, DigestText) {
    EXPECT_TRUE(is_sha256_text(kDigest));
    EXPECT_FALSE(is_sha256_text(kDigest.substr(1)));
    EXPECT_FALSE(is_sha256_text(kDigest + "0"));
    // This and the next text keep the length at 64, so it is the last character that must be
    // refused.
    EXPECT_FALSE(is_sha256_text(kDigest.substr(1) + "g"));
    EXPECT_FALSE(is_sha256_text(kDigest.substr(1) + " "));
}

TEST(UpdateRules, Marker) {
    // A fixed clock makes the limit exact: a try 86,399 seconds old still blocks and one of
    // 86,400, a full day, no longer does. A marker that cannot be read as a version and a time
    // blocks nothing, so a damaged file cannot stop updates.
    constexpr std::int64_t kNow = 1'800'000'000;
    const struct {
        std::string marker;
        bool blocks;
    } cases[] = {
        {"1.0.6 " + std::to_string(kNow - 3600), true},
        {"1.0.6 " + std::to_string(kNow - 86'399), true},
        {"1.0.6 " + std::to_string(kNow - 86'400), false},
        {"1.0.6 " + std::to_string(kNow + 99'999), true},  // in the future
        {"1.0.6\n" + std::to_string(kNow), true},
        {"1.0.7 " + std::to_string(kNow), false},
        {"1.0.6", false},
        {"1.0.6 soon", false},
        {"", false},
        {"1.0.6 99999999999999999999999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(marker_blocks(c.marker, "1.0.6", kNow), c.blocks) << c.marker;
    // The written form must stay one that marker_blocks can read back, or the daily limit would be
    // lost.
    EXPECT_EQ(marker_text("1.0.6", kNow), "1.0.6 1800000000");
}

TEST(UpdateRules, CertutilSecondLine) {
    // The same 32 bytes as kDigest, in spaced pairs and partly in upper case; the result must come
    // out joined and in lower case.
    const std::string spaced = "01 23 45 67 89 AB CD EF 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef";
    EXPECT_EQ(certutil_digest("SHA256 hash of x:\r\n" + spaced + "\r\nCertUtil: -hashfile command completed successfully.\r\n"),
              kDigest);
    EXPECT_EQ(certutil_digest("SHA256 hash of x:\n" + kDigest), kDigest);
    // Whatever the second line yields, it must not be the digest from the first. A lone line, as
    // below, yields nothing.
    EXPECT_NE(certutil_digest(kDigest + "\nsecond\n"), kDigest);  // on another line: no match
    EXPECT_EQ(certutil_digest(kDigest), std::nullopt);
}

TEST(UpdateRules, HandOverKeepsPathsInTheirQuotes) {
    // cmd.exe strips the outermost quotes of such a text after /C, so the extra pair around the
    // whole command keeps those around the paths intact. The empty "" after start is the window
    // title; without it start would take the quoted program path as the title.
    EXPECT_EQ(update_hand_over(R"(C:\Users\Анна Петрова\AppData\Local\Temp\Kelv-Setup-update.exe)",
                               R"(C:\Users\Анна Петрова\AppData\Local\Programs\Kelv\kelv.exe)"),
              R"(/C ""C:\Users\Анна Петрова\AppData\Local\Temp\Kelv-Setup-update.exe" /S & start "" "C:\Users\Анна Петрова\AppData\Local\Programs\Kelv\kelv.exe"")");
}

// ---- The steps, against a stand-in system ----

struct ChildRun {
    std::string program;
    std::vector<std::string> arguments;
};

TEST(UpdateSignature, TheVendorsKeyVouchesForVersionSizeAndDigest) {
    const test::SigningKey vendor, other, p384("P-384");
    const std::string line = update_signed_line("1.0.6", 1'000'000, kDigest);
    // The exact bytes matter: a signature made over this text fails if the order, a line break or
    // the number format changes.
    EXPECT_EQ(line, "kelv-update 1\n1.0.6\n1000000\n" + kDigest + "\n");
    const std::string good = vendor.sign_base64(line);
    // Whatever is passed goes in after the size, so a row can give the signature as text, as a
    // number or not at all.
    const auto manifest = [](const std::string& sig) {
        return R"({"name":"1.0.6","sha256":")" + kDigest + R"(","size":1000000)" + sig + "}";
    };
    const auto with_sig = [&](const std::string& text) { return manifest(R"(,"sig":")" + text + "\""); };
    struct Case {
        std::string what;
        std::string manifest;
        std::string version = "1.0.6";
        std::uint64_t size = 1'000'000;
        std::string digest = kDigest;
        std::string key;
        bool ok;
    };
    const std::string key = vendor.public_key_base64();
    std::string other_digest = kDigest;
    // Still 64 hex digits, so the row using it fails on the signature and not on the form of the
    // digest.
    other_digest[0] = 'f';
    // Most rows differ from the good one in a single respect. The P-384 row has a key and
    // signature that match each other and is refused all the same. The truncated row drops four
    // Base64 characters, one whole group, so the text still decodes but the DER inside is cut
    // short. With an empty key the check passes without a signature.
    const Case cases[] = {
        {"good", with_sig(good), "1.0.6", 1'000'000, kDigest, key, true},
        {"version changed", with_sig(good), "1.0.7", 1'000'000, kDigest, key, false},
        {"size changed", with_sig(good), "1.0.6", 1'000'001, kDigest, key, false},
        {"digest changed", with_sig(good), "1.0.6", 1'000'000, other_digest, key, false},
        {"signed by another key", with_sig(other.sign_base64(line)), "1.0.6", 1'000'000, kDigest, key, false},
        {"checked with another key", with_sig(good), "1.0.6", 1'000'000, kDigest, other.public_key_base64(), false},
        {"a key on another curve", with_sig(p384.sign_base64(line)), "1.0.6", 1'000'000, kDigest,
         p384.public_key_base64(), false},
        {"truncated", with_sig(good.substr(0, good.size() - 4)), "1.0.6", 1'000'000, kDigest, key, false},
        {"not Base64", with_sig("not base64!"), "1.0.6", 1'000'000, kDigest, key, false},
        {"empty", with_sig(""), "1.0.6", 1'000'000, kDigest, key, false},
        {"not a string", manifest(R"(,"sig":12)"), "1.0.6", 1'000'000, kDigest, key, false},
        {"missing", manifest(""), "1.0.6", 1'000'000, kDigest, key, false},
        {"no key set", manifest(""), "1.0.6", 1'000'000, kDigest, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(update_signature_ok(c.manifest, c.version, c.size, c.digest, c.key), c.ok);
    }
}

class UpdateSteps : public testing::Test {
public:  // the failure table's rows arrange the stand-ins
    // Also called again for each row of the failure table, to put back callbacks that a row
    // replaced; it must therefore work when the folders already exist.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kelv-update-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "tmp");
        system_.sleep = [this](std::chrono::milliseconds pause) { sleeps_.push_back(pause); };
        system_.run = [this](const std::string& program, const std::vector<std::string>& arguments) {
            runs_.push_back({program, arguments});
            // Both downloads run curl.exe with the address as last argument, so its ending tells
            // the manifest from the installer.
            if (program == "curl.exe" && arguments.back().ends_with("version.json")) return manifest_;
            if (program == "curl.exe") {
                // A failed download writes no file. On success the target is the argument before
                // the address, the one after -o. The content is filler: its size counts, while the
                // digest comes from certutil_.
                if (download_.started && download_.exit_code == 0)
                    std::ofstream(arguments[arguments.size() - 2], std::ios::binary) << std::string(installer_size_, 'x');
                return download_;
            }
            return certutil_;
        };
        system_.hand_over = [this](const std::string& text) {
            hand_over_ = text;
            return hand_over_starts_;
        };
        // The folder is not created here, so a marker found in it shows that the update made the
        // folder itself.
        system_.data_folder = [this] { return std::optional<fs::path>(root_ / "data"); };
        system_.temporary_folder = [this] { return root_ / "tmp"; };
        system_.program_path = [] { return std::expected<fs::path, std::string>(fs::path("/opt/Kelv/kelv.exe")); };
        system_.now = [] { return std::int64_t{1'800'000'000}; };
        system_.request_exit = [this] { ++exits_; };
    }
    void TearDown() override { fs::remove_all(root_); }

    UpdateEnd run() { return update_run(system_, "1.0.5", "kelv.example", key_); }
    fs::path installer() const { return root_ / "tmp" / "Kelv-Setup-update.exe"; }
    std::optional<std::string> marker() const {
        std::ifstream in(root_ / "data" / "update_try.txt", std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void offer(const std::string& manifest) { manifest_ = {true, 0, manifest}; }

    fs::path root_;
    UpdateSystem system_;
    // The digest is in upper case here and in lower case in certutil_, so a successful run also
    // proves that case is ignored when they are compared.
    ChildOutcome manifest_{true, 0, R"({"name":"1.0.6","sha256":")" + std::string(64, 'A') + R"(","size":1000000})"};
    ChildOutcome download_{true, 0, ""};
    // Equal to the size in the manifest, and the smallest one accepted: the failure table shows
    // 999,999 refused even when the manifest agrees.
    std::size_t installer_size_ = 1'000'000;
    ChildOutcome certutil_{true, 0, "SHA256 hash of file:\r\n" + std::string(64, 'a') + "\r\nCertUtil: done\r\n"};
    bool hand_over_starts_ = true;
    std::string key_;  // none: a development build
    std::vector<std::chrono::milliseconds> sleeps_;
    std::vector<ChildRun> runs_;
    std::optional<std::string> hand_over_;
    int exits_ = 0;
};

TEST_F(UpdateSteps, ANewerVersionIsDownloadedCheckedAndHandedOver) {
    EXPECT_EQ(run(), UpdateEnd::handed_over);
    // An assertion that stops the test, since the lines below index into runs_.
    ASSERT_EQ(runs_.size(), 3u);
    // With -f curl exits with an error on an HTTP error status, which is how the update learns of
    // one; --proto restricts the transfer to https.
    EXPECT_EQ(runs_[0].arguments, (std::vector<std::string>{"-fsS", "--proto", "=https", "--max-redirs", "0", "--max-time",
                                                            "20", "https://kelv.example/download/version.json"}));
    EXPECT_EQ(runs_[1].arguments, (std::vector<std::string>{"-fsS", "--proto", "=https", "--max-redirs", "0", "--max-time",
                                                            "600", "-o", installer().string(),
                                                            "https://kelv.example/download/Kelv-Setup.exe"}));
    EXPECT_EQ(runs_[2].program, "certutil.exe");
    EXPECT_EQ(runs_[2].arguments, (std::vector<std::string>{"-hashfile", installer().string(), "SHA256"}));
    EXPECT_EQ(hand_over_, "/C \"\"" + installer().string() + "\" /S & start \"\" \"/opt/Kelv/kelv.exe\"\"");
    // The pauses are recorded instead of slept, so their number, order and lengths can be
    // compared.
    EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{10s, 800ms}));
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(marker(), "1.0.6 1800000000");
    EXPECT_TRUE(fs::exists(installer()));  // the installer runs from there
}

// One row per way an attempt ends early: what ran, what is left behind.
TEST_F(UpdateSteps, EveryFailureEndsQuietly) {
    // Continues a manifest right after the name, whose closing quote it supplies. The digest is
    // well formed, so the version alone decides the row.
    const std::string good = R"(","sha256":")" + kDigest + R"("})";
    struct Case {
        std::string what;
        std::function<void(UpdateSteps&)> arrange;
        UpdateEnd end;
        // Children started before the end: 1 is the manifest fetch, 2 adds the download, 3 adds
        // certutil.
        std::size_t runs;
        bool marker_written;
        bool installer_left;
    };
    // The rows follow the order of the steps. From the download on the marker is written, so a
    // failed download uses up the day's try too. The installer stays in the last two rows, where
    // it has passed its checks. Exit codes 22 and 28 are curl's for an HTTP error and a timeout.
    const Case cases[] = {
        {"manifest not fetched", [](UpdateSteps& t) { t.manifest_ = {false, -1, ""}; }, UpdateEnd::no_manifest, 1, false, false},
        {"manifest HTTP error", [](UpdateSteps& t) { t.manifest_.exit_code = 22; }, UpdateEnd::no_manifest, 1, false, false},
        {"no name", [](UpdateSteps& t) { t.offer(R"({"sha256":")" + kDigest + "\"}"); }, UpdateEnd::not_newer, 1, false, false},
        {"same version", [good](UpdateSteps& t) { t.offer(R"({"name":"1.0.5)" + good); }, UpdateEnd::not_newer, 1, false, false},
        {"short digest", [](UpdateSteps& t) { t.offer(R"({"name":"1.0.6","sha256":")" + kDigest.substr(1) + "\"}"); },
         UpdateEnd::not_newer, 1, false, false},
        {"download fails", [](UpdateSteps& t) { t.download_.exit_code = 28; }, UpdateEnd::download_failed, 2, true, false},
        {"too small", [](UpdateSteps& t) { t.installer_size_ = 999'999; t.offer(R"({"name":"1.0.6","sha256":")" +
                                                 std::string(64, 'a') + R"(","size":999999})"); },
         UpdateEnd::wrong_size, 2, true, false},
        {"size differs", [](UpdateSteps& t) { t.installer_size_ = 1'000'001; }, UpdateEnd::wrong_size, 2, true, false},
        {"digest differs", [](UpdateSteps& t) { t.certutil_.output = "x\n" + kDigest + "\n"; }, UpdateEnd::wrong_digest, 3,
         true, false},
        {"certutil missing", [](UpdateSteps& t) { t.certutil_ = {false, -1, ""}; }, UpdateEnd::wrong_digest, 3, true, false},
        {"no program path",
         [](UpdateSteps& t) {
             t.system_.program_path = [] { return std::expected<fs::path, std::string>(std::unexpected("x")); };
         },
         UpdateEnd::no_program_path, 3, true, true},
        {"cmd.exe missing", [](UpdateSteps& t) { t.hand_over_starts_ = false; }, UpdateEnd::no_hand_over, 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the marker of an earlier row would end the next one as tried recently,
        // since both offer 1.0.6.
        fs::remove_all(root_ / "data");
        fs::remove_all(root_ / "tmp");
        fs::create_directories(root_ / "tmp");
        // Planted so that its absence afterwards proves a removal: the failed download writes
        // nothing, so the update itself must delete this file.
        std::ofstream(installer()) << "an old one";
        runs_.clear();
        exits_ = 0;
        manifest_ = {true, 0, R"({"name":"1.0.6","sha256":")" + std::string(64, 'A') + R"(","size":1000000})"};
        download_ = {true, 0, ""};
        installer_size_ = 1'000'000;
        certutil_ = {true, 0, "SHA256 hash of file:\r\n" + std::string(64, 'a') + "\r\nCertUtil: done\r\n"};
        hand_over_starts_ = true;
        // Must come before arrange: it undoes the replaced program_path of an earlier row, and run
        // later would undo this row's own change.
        SetUp();
        c.arrange(*this);
        EXPECT_EQ(run(), c.end);
        EXPECT_EQ(runs_.size(), c.runs);
        EXPECT_EQ(marker().has_value(), c.marker_written);
        EXPECT_EQ(fs::exists(installer()), c.installer_left || c.runs == 1);  // before the download the old one stays
        EXPECT_EQ(exits_, 0);
    }
}

TEST_F(UpdateSteps, OneTryPerVersionADay) {
    fs::create_directories(root_ / "data");
    std::ofstream(root_ / "data" / "update_try.txt") << "1.0.6 " << (1'800'000'000 - 3600);
    EXPECT_EQ(run(), UpdateEnd::tried_recently);
    // The manifest had to be fetched to learn the version; the marker then stops the attempt
    // before the download. It also keeps its old time, so a blocked try does not extend the wait.
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_EQ(marker(), "1.0.6 1799996400");

    // Another version goes ahead, and the marker names it.
    offer(R"({"name":"1.0.7","sha256":")" + std::string(64, 'a') + R"(","size":"1000000"})");
    EXPECT_EQ(run(), UpdateEnd::handed_over);
    EXPECT_EQ(marker(), "1.0.7 1800000000");
}

TEST_F(UpdateSteps, NoDataFolderMeansNoMarkerButTheAttemptGoesOn) {
    // Replaced after SetUp, so update_run sees no folder at all and has no earlier try to look up.
    system_.data_folder = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(run(), UpdateEnd::handed_over);
    EXPECT_FALSE(fs::exists(root_ / "data"));
}

}  // namespace
}  // namespace kelv

namespace kelv {
namespace {

// With the vendor's key built in, a manifest without its signature ends the
// attempt before the marker or any download, like one that cannot be read.
TEST_F(UpdateSteps, ASignedBuildTakesOnlyTheVendorsManifest) {
    const test::SigningKey vendor;
    key_ = vendor.public_key_base64();
    // Must equal the digest in certutil_, or the signed attempt would end as a wrong digest.
    const std::string digest(64, 'a');  // what certutil reports below
    // Left without its closing brace, so that the same text can be closed as it is or continued
    // with a signature.
    const std::string unsigned_manifest = R"({"name":"1.0.6","sha256":")" + digest + R"(","size":1000000)";
    offer(unsigned_manifest + "}");
    EXPECT_EQ(run(), UpdateEnd::not_signed);
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_FALSE(marker().has_value());

    // The line is signed over the very version, size and digest the manifest states.
    offer(unsigned_manifest + R"(,"sig":")" + vendor.sign_base64(update_signed_line("1.0.6", 1'000'000, digest)) + "\"}");
    // Drops the first attempt's fetch from the count. No marker needs clearing: had the refused
    // manifest left one, this second attempt would end as tried recently.
    runs_.clear();
    EXPECT_EQ(run(), UpdateEnd::handed_over);
    EXPECT_EQ(runs_.size(), 3u);
    EXPECT_EQ(marker(), "1.0.6 1800000000");
}

}  // namespace
}  // namespace kelv
