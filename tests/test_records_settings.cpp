/*
 * Exercises the settings store in settings.json: typed load and save pairs for each member, the
 * to_truth_value, to_real_number and to_whole_number conversions the loads use, player id creation
 * and nickname sanitising. Each save rewrites the whole file but keeps unknown members, their
 * order and their number text, and appends a member written for the first time. Loads never create
 * the file and fall back to a default when it is missing or unreadable or a value does not
 * convert. The Settings fixture gives each test a fresh ScratchDir whose store() every call
 * receives.
 */
#include "records/settings.h"

#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "records/record_file.h"
#include "test_records_support.h"

using Json = nlohmann::ordered_json;

namespace {

class Settings : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path file = dir / "settings.json";
};

TEST_F(Settings, DefaultsWithoutAFile) {
    EXPECT_EQ(load_settings(dir.store()), Json::object());
    EXPECT_FALSE(load_bumpers(dir.store()));
    EXPECT_EQ(load_timing_bias(dir.store()), 0.0);
    EXPECT_FALSE(load_timing_calibrated(dir.store()));
    EXPECT_EQ(load_nickname(dir.store()), "");
    EXPECT_EQ(load_mp_host(dir.store()), "127.0.0.1");
    EXPECT_EQ(load_mp_port(dir.store()), 8766);
    // Every load fell back to its default without writing anything.
    EXPECT_FALSE(std::filesystem::exists(file)) << "reads never create the file";
}

TEST_F(Settings, ToggleKeepsUnknownMembersInPlaceByteForByte) {
    write_bytes(file, R"({"player_id": "abc", "volumen": 0.8, "nickname": "José Ñandú", "bumpers": false,)"
                      R"( "extra": {"lista": [1, 2.0, "ü"], "vacío": []}})");
    // Only bumpers changes, in its own position; every other member, nested lists and non-ASCII
    // keys included, keeps its order and number text such as 0.8 and 2.0.
    save_bumpers(true, dir.store());
    EXPECT_EQ(read_bytes(file),
              "{\n"
              "  \"player_id\": \"abc\",\n"
              "  \"volumen\": 0.8,\n"
              "  \"nickname\": \"José Ñandú\",\n"
              "  \"bumpers\": true,\n"
              "  \"extra\": {\n"
              "    \"lista\": [\n"
              "      1,\n"
              "      2.0,\n"
              "      \"ü\"\n"
              "    ],\n"
              "    \"vacío\": []\n"
              "  }\n"
              "}");
    // A member written for the first time goes last; a whole bias keeps ".0".
    save_timing_bias(0, dir.store());
    save_mp_port(9000, dir.store());
    // The whole bias 0 is stored as 0.0, so the member stays a real on disk.
    EXPECT_TRUE(read_bytes(file).ends_with("  },\n  \"timing_bias\": 0.0,\n  \"mp_port\": 9000\n}"));
    EXPECT_EQ(load_nickname(dir.store()), "José Ñandú");
    EXPECT_TRUE(load_bumpers(dir.store()));
}

TEST_F(Settings, IntegersBeyondSixtyFourBitsSurviveARewriteAsWritten) {
    write_bytes(file, R"({"big": 123456789012345678901234567890, "neg": -98765432109876543210987654321,)"
                      R"( "edge": [18446744073709551615, 18446744073709551616, -9223372036854775808,)"
                      R"( -9223372036854775809], "real": 1.5e300, "mp_port": 123456789012345678901234567890})");
    // A port far beyond any integer type does not convert, so the default 8766 is used.
    EXPECT_EQ(load_mp_port(dir.store()), 8766) << "no port number";
    save_bumpers(true, dir.store());
    // The rewrite keeps every integer as written, even past the 64-bit limits, while the real
    // 1.5e300 comes out as 1.5e+300.
    EXPECT_EQ(read_bytes(file),
              "{\n"
              "  \"big\": 123456789012345678901234567890,\n"
              "  \"neg\": -98765432109876543210987654321,\n"
              "  \"edge\": [\n"
              "    18446744073709551615,\n"
              "    18446744073709551616,\n"
              "    -9223372036854775808,\n"
              "    -9223372036854775809\n"
              "  ],\n"
              "  \"real\": 1.5e+300,\n"
              "  \"mp_port\": 123456789012345678901234567890,\n"
              "  \"bumpers\": true\n"
              "}");
    // A stored id of that form is returned with its digits.
    write_bytes(file, R"({"player_id": 98765432109876543210987654321})");
    ScriptedRandom rng;
    // A stored id needs no draw, and the stored number comes back as its digit string.
    EXPECT_EQ(load_player_id(rng, dir.store()), "98765432109876543210987654321");
}

TEST_F(Settings, EachMemberRoundTrips) {
    save_bumpers(true, dir.store());
    save_timing_bias(-0.0375, dir.store());
    save_timing_calibrated(true, dir.store());
    save_player_id("id-1", dir.store());
    save_nickname("Ana", dir.store());
    save_mp_host("hall.example", dir.store());
    save_mp_port(1234, dir.store());
    // Members absent before are appended in the order they were first saved.
    EXPECT_EQ(read_bytes(file),
              "{\n  \"bumpers\": true,\n  \"timing_bias\": -0.0375,\n  \"timing_calibrated\": true,\n"
              "  \"player_id\": \"id-1\",\n  \"nickname\": \"Ana\",\n  \"mp_host\": \"hall.example\",\n"
              "  \"mp_port\": 1234\n}");
    EXPECT_TRUE(load_bumpers(dir.store()));
    EXPECT_EQ(load_timing_bias(dir.store()), -0.0375);
    EXPECT_TRUE(load_timing_calibrated(dir.store()));
    ScriptedRandom rng;
    EXPECT_EQ(load_player_id(rng, dir.store()), "id-1");
    EXPECT_EQ(load_mp_host(dir.store()), "hall.example");
    EXPECT_EQ(load_mp_port(dir.store()), 1234);
    save_bumpers(false, dir.store());
    EXPECT_FALSE(load_bumpers(dir.store()));
}

TEST_F(Settings, DifficultyFallsBackToFacilAndKeepsTheRestOfTheFile) {
    EXPECT_EQ(load_difficulty(dir.store()), "facil");
    // Exactly the three lowercase level names are read back as stored.
    for (const std::string stored : {R"("normal")", R"("dificil")", R"("facil")"}) {
        write_bytes(file, "{\"difficulty\": " + stored + "}");
        EXPECT_EQ("\"" + load_difficulty(dir.store()) + "\"", stored);
    }
    // Any other string, even one differing only in case or accent, and any non-string fall back to
    // facil.
    for (const std::string stored : {R"("experto")", R"("Dificil")", R"("difícil")", "2", "null", "true", "[]"}) {
        write_bytes(file, "{\"difficulty\": " + stored + "}");
        EXPECT_EQ(load_difficulty(dir.store()), "facil") << stored;
    }

    write_bytes(file, R"({"volumen": 0.8, "difficulty": "experto", "bumpers": true})");
    // The unknown stored level is replaced in its own position between volumen and bumpers.
    save_difficulty("dificil", dir.store());
    EXPECT_EQ(read_bytes(file), "{\n  \"volumen\": 0.8,\n  \"difficulty\": \"dificil\",\n  \"bumpers\": true\n}");
    EXPECT_EQ(load_difficulty(dir.store()), "dificil");
    EXPECT_TRUE(load_bumpers(dir.store()));
    save_bumpers(false, dir.store());
    // Saving another member leaves the stored level alone.
    EXPECT_EQ(load_difficulty(dir.store()), "dificil");
}

// The three conversions of stored members, one row per stored value.
TEST(SettingsConversions, Table) {
    // stored is JSON text; the other fields are the expected results of the three conversions,
    // with nullopt meaning no number.
    struct Row {
        const char* stored;
        bool truth;
        std::optional<double> real;
        std::optional<long long> whole;
    };
    // Truth: null, false, zero, the empty string and empty containers are false, everything else
    // true, even the string "false". Real: numbers and booleans convert, and strings convert after
    // trimming whitespace unless not a single finite number. Whole: reals truncate toward zero
    // (8767.9 to 8767, -2.7 to -2), values outside long long give none, and a string converts only
    // when written as an integer.
    const Row rows[] = {
        {"true", true, 1.0, 1},
        {"false", false, 0.0, 0},
        {"null", false, std::nullopt, std::nullopt},
        {"0", false, 0.0, 0},
        {"0.0", false, 0.0, 0},
        {"7", true, 7.0, 7},
        {"-3", true, -3.0, -3},
        {"8767.9", true, 8767.9, 8767},
        {"-2.7", true, -2.7, -2},
        {"1e300", true, 1e300, std::nullopt},
        {"18446744073709551615", true, 18446744073709551615.0, std::nullopt},
        {R"("")", false, std::nullopt, std::nullopt},
        {R"("false")", true, std::nullopt, std::nullopt},
        {R"("0")", true, 0.0, 0},
        {R"(" 8767 ")", true, 8767.0, 8767},
        {R"("+12")", true, 12.0, 12},
        {R"("-12")", true, -12.0, -12},
        {R"("\t0.25\n")", true, 0.25, std::nullopt},
        {R"("1e-3")", true, 0.001, std::nullopt},
        {R"(".5")", true, 0.5, std::nullopt},
        {R"("12.")", true, 12.0, std::nullopt},
        {R"("\u30007\u3000")", true, 7.0, 7},  // ideographic spaces around
        {R"("abc")", true, std::nullopt, std::nullopt},
        {R"("1 2")", true, std::nullopt, std::nullopt},
        {R"("nan")", true, std::nullopt, std::nullopt},
        {R"("inf")", true, std::nullopt, std::nullopt},
        {R"("1e999")", true, std::nullopt, std::nullopt},
        {R"("99999999999999999999")", true, 1e20, std::nullopt},
        {"[]", false, std::nullopt, std::nullopt},
        {"[0]", true, std::nullopt, std::nullopt},
        {"{}", false, std::nullopt, std::nullopt},
        {R"({"a": 1})", true, std::nullopt, std::nullopt},
        // Integers beyond 64 bits, kept as written.
        {"123456789012345678901234567890", true, 1.2345678901234568e29, std::nullopt},
        {"-18446744073709551616", true, -18446744073709551616.0, std::nullopt},
    };
    for (const auto& row : rows) {
        // value() throws if parse_record_text rejects a row, so every stored text, including
        // integers beyond 64 bits, must parse.
        Json v = parse_record_text(row.stored).value();
        EXPECT_EQ(to_truth_value(v), row.truth) << row.stored;
        EXPECT_EQ(to_real_number(v), row.real) << row.stored;
        EXPECT_EQ(to_whole_number(v), row.whole) << row.stored;
    }
}

TEST_F(Settings, ReadsConvertStoredValuesOrFallBackToDefaults) {
    write_bytes(file, R"({"bumpers": "false", "timing_bias": " -0.125 ", "timing_calibrated": 0,)"
                      R"( "mp_port": 8767.9, "nickname": 5, "mp_host": null})");
    EXPECT_TRUE(load_bumpers(dir.store())) << "a string that spells false is not empty";
    EXPECT_EQ(load_timing_bias(dir.store()), -0.125);
    EXPECT_FALSE(load_timing_calibrated(dir.store()));
    // The real port 8767.9 truncates to 8767.
    EXPECT_EQ(load_mp_port(dir.store()), 8767);
    // A non-string nickname and a null host fall back to their defaults.
    EXPECT_EQ(load_nickname(dir.store()), "");
    EXPECT_EQ(load_mp_host(dir.store()), "127.0.0.1");

    write_bytes(file, R"({"timing_bias": null, "mp_port": "puerto"})");
    EXPECT_EQ(load_timing_bias(dir.store()), 0.0);
    EXPECT_EQ(load_mp_port(dir.store()), 8766);
    write_bytes(file, R"({"mp_port": " 9001 ", "timing_bias": true})");
    EXPECT_EQ(load_mp_port(dir.store()), 9001);
    // The boolean true converts to the real 1.0.
    EXPECT_EQ(load_timing_bias(dir.store()), 1.0);
    write_bytes(file, R"({"mp_port": 4294967296})");
    EXPECT_EQ(load_mp_port(dir.store()), 8766) << "outside the range of a port number type";
}

TEST_F(Settings, UnreadableFileReadsAsDefaultsAndIsReplacedByTheNextWrite) {
    using namespace std::string_literals;
    // Each text cannot be read as a settings object: cut short, not an object, empty, or followed
    // by bytes after a NUL, among others.
    const std::string bad_files[] = {"{\"bumpers\": true", "[true]", "\"x\"", "{\"nickname\": \"Mar\xED" "a\"}", "",
                                     "{\"bumpers\": true}\0{\"mp_port\": 1}"s, "{\"bumpers\": true}\0"s};
    for (const auto& bad : bad_files) {
        write_bytes(file, bad);
        EXPECT_EQ(load_settings(dir.store()), Json::object()) << bad;
        EXPECT_FALSE(load_bumpers(dir.store()));
        // The write after an unreadable file starts from an empty object, so nothing of the old
        // text survives.
        save_timing_calibrated(true, dir.store());
        EXPECT_EQ(read_bytes(file), "{\n  \"timing_calibrated\": true\n}") << bad;
    }
}

TEST_F(Settings, FailedWriteIsSilentAndChangesNothing) {
    std::filesystem::create_directory(file);  // nothing can be written in its place
    // The save fails silently and the next load sees only the default.
    save_bumpers(true, dir.store());
    EXPECT_FALSE(load_bumpers(dir.store()));
    ScriptedRandom rng;
    // With no stored id each read draws a new id and tries to store it; storing fails, so two
    // reads differ.
    const std::string first = load_player_id(rng, dir.store());
    const std::string second = load_player_id(rng, dir.store());
    EXPECT_EQ(first.size(), 36u) << "the new id still serves this connection";
    EXPECT_NE(first, second) << "and a fresh one is drawn at the next read";
    // No temporary or side file is left beside the directory.
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsPlayerId, Uuid4FromTheRandomSource) {
    ScriptedRandom ones, zeros, counting;
    // Three 16-byte sources: all 255, all zero, and the counting bytes 0, 17, 34 and so on to 255.
    for (int i = 0; i < 16; ++i) {
        ones.push(255);
        zeros.push(0);
        counting.push(i * 17);
    }
    // Byte 6 gets version 4 in its high nibble and byte 8 its top bits set to 10, so ff becomes 4f
    // and bf, 00 becomes 40 and 80, and 66 becomes 46 while 88 stays.
    EXPECT_EQ(_new_uuid4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(_new_uuid4(zeros), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(_new_uuid4(counting), "00112233-4455-4677-8899-aabbccddeeff");
    // Exactly 16 draws are taken.
    EXPECT_EQ(counting.remaining(), 0u);
    SeededRandom rng(1);
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = _new_uuid4(rng);
        EXPECT_TRUE(std::regex_match(id, canonical)) << id;
        seen.insert(id);
    }
    // 200 ids from one seeded source are all canonical and all distinct.
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(Settings, PlayerIdIsCreatedOnceAndThenReturnedAsStored) {
    SeededRandom rng(42);
    const std::string id = load_player_id(rng, dir.store());
    // The first read creates the id and stores it as the only member.
    EXPECT_EQ(read_bytes(file), "{\n  \"player_id\": \"" + id + "\"\n}");
    ScriptedRandom no_draws;
    EXPECT_EQ(load_player_id(no_draws, dir.store()), id);
    EXPECT_EQ(no_draws.draws(), 0u) << "a stored id needs no new one";

    struct Row { const char* stored; std::optional<std::string> kept; };
    // Falsy stored values (empty string, null, false, 0) are replaced with a new id; any other
    // value is kept and returned as text.
    const Row rows[] = {
        {R"("")", std::nullopt}, {"null", std::nullopt}, {"false", std::nullopt}, {"0", std::nullopt},
        {R"("no es un uuid")", "no es un uuid"}, {"12345", "12345"}, {"true", "true"},
    };
    for (const auto& row : rows) {
        write_bytes(file, std::string(R"({"nickname": "Ana", "player_id": )") + row.stored + R"(, "z": 1})");
        const std::string got = load_player_id(rng, dir.store());
        if (row.kept) {
            EXPECT_EQ(got, *row.kept) << row.stored;
        } else {
            EXPECT_EQ(got.size(), 36u) << row.stored;
            // Replaced in its place; the other members stay.
            EXPECT_EQ(read_bytes(file),
                      "{\n  \"nickname\": \"Ana\",\n  \"player_id\": \"" + got + "\",\n  \"z\": 1\n}");
            EXPECT_EQ(load_player_id(rng, dir.store()), got);
        }
    }
}

TEST(SettingsNickname, SanitisingByCodePoints) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    struct Row { std::string in, out; };
    // CR and LF each become a space; blanks, no-break and ideographic spaces included, are trimmed
    // at both ends but kept inside; the cut to 24 code points comes after trimming, so 27 two-byte
    // characters become 24; the stray byte in the last row becomes U+FFFD.
    const Row rows[] = {
        {"  Ana\r\nMaría  ", "Ana  María"},
        {thirty, thirty.substr(0, 24)},
        {"abcdefghijklmnopqrstuvw xyz", "abcdefghijklmnopqrstuvw "},  // the cut may leave a blank
        {"ñññññññññññññññññññññññññññ", "ññññññññññññññññññññññññ"},  // 27 two-byte characters
        {"🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳", "🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳🎳"},
        {"\t\u00A0\u3000Lu\u00A0cía\u2003\u2029\v\f", "Lu\u00A0cía"},
        {"\r\n", ""},
        {"", ""},
        {"a\x80" "b", "a\uFFFD" "b"},
    };
    for (const auto& row : rows) EXPECT_EQ(_sanitize_nickname(row.in), row.out) << row.in;
}

TEST_F(Settings, SaveNicknameStoresTheSanitisedTextAndLoadReturnsItUnchanged) {
    save_nickname("  Ana\r\nMaría  ", dir.store());
    // save_nickname stores the sanitised form.
    EXPECT_EQ(read_bytes(file), "{\n  \"nickname\": \"Ana  María\"\n}");
    write_bytes(file, R"({"nickname": "  sin recortar\n"})");
    // load_nickname returns stored text as is, without sanitising.
    EXPECT_EQ(load_nickname(dir.store()), "  sin recortar\n");
}

}  // namespace
