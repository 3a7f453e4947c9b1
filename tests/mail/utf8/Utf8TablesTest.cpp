// Every code-point table against the C library's iconv and against Python's
// codecs, position by position. Where the toolkit reads a position otherwise
// on purpose, the difference is listed below; any other difference fails,
// and so does a listed one that no longer occurs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mail/utf8/utf8_private.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/Utf8Oracle.h"
#include "tests/support/CodecOracle.h"

namespace {

using utf8test::CodePoints;
using utf8test::Convert;

const uint32_t kNone = 0xFFFFFFFF;  // the oracle refuses the position

// A position the toolkit reads otherwise than the oracle, on purpose.
struct Intended {
    const char* table;  // the label of the comparison
    std::string bytes;  // the toolkit's bytes of the position
    uint32_t ours;
    uint32_t oracle;  // kNone: the oracle refuses it
    const char* why;
};

const Intended kIconvDifferences[] = {
    {"SHIFT_JIS", "\x5C", 0x5C, 0xA5, "bytes below 128 stand for themselves"},
    {"SHIFT_JIS", "\x7E", 0x7E, 0x203E, "bytes below 128 stand for themselves"},
    {"EUC-KR", "\xA2\xE8", 0x327E, kNone,
     "KS C 5601's later addition, which iconv has in EUC-KR but not in CP949"},
    {"IBM864", "\x25", 0x25, 0x066A, "bytes below 128 stand for themselves"},
};

const Intended kPythonDifferences[] = {
    {"EUC-KR", "\xA2\xE8", 0x327E, kNone, "Python's CP949 lacks KS C 5601's later addition"},
    {"EUC-JP", "\x8F\xA2\xB7", 0xFF5E, 0x7E, "JIS X 0212 0x2237 is the fullwidth tilde in iconv"},
    {"IBM864", "\x25", 0x25, 0x066A, "bytes below 128 stand for themselves"},
    {"KS C 5601", "\xA2\xE8", 0x327E, kNone, "Python's EUC-KR lacks the later addition too"},
    {"KS C 5601", "\xA4\xD4", 0x3164, kNone,
     "Python's EUC-KR takes the Hangul filler as the start of a composed syllable"},
};

// TIS-620's bytes 0x80-0x9F are no characters in iconv's table; Python reads
// them as C1 controls.
bool PythonTisControl(const std::string& table, const std::string& bytes) {
    return table == "TIS-620" && bytes.size() == 1 && (bytes[0] & 0xE0) == 0x80;
}

struct Position {
    std::string ours;    // bytes for the toolkit
    std::string oracle;  // bytes for the oracle
};

struct Comparison {
    std::string table;    // label; also the key of the intended differences
    const char* charset;  // the toolkit's name
    std::string oracle;   // the oracle's name
    std::vector<Position> positions;
};

// The one code point the oracle gives, U+FFFD when it refuses the position
// or its answer is more than one character. An answer beyond the BMP is
// U+FFFD too, on purpose: the toolkit's output stops at U+FFFF (most of CNS
// 11643 planes 4 to 7).
uint32_t Expected(bool ok, const std::vector<uint32_t>& cps) {
    if (!ok || cps.size() != 1 || cps[0] > 0xFFFF)
        return 0xFFFD;
    return cps[0];
}

// Compares one table; failures and the intended rows seen are collected.
class Checker {
  public:
    explicit Checker(const Intended* intended, size_t n) : intended_(intended, intended + n) {}

    void Check(const Comparison& c, size_t i, bool ok, const std::vector<uint32_t>& oracle) {
        tables_.insert(c.table);
        const Position& p = c.positions[i];
        std::vector<uint32_t> ours = CodePoints(Convert(p.ours, c.charset));
        uint32_t got = ours.size() == 1 ? ours[0] : kNone;
        uint32_t want = Expected(ok, oracle);
        if (got == want)
            return;
        for (size_t k = 0; k < intended_.size(); ++k) {
            const Intended& d = intended_[k];
            if (c.table == d.table && p.ours == d.bytes && got == d.ours &&
                (ok ? (oracle.size() == 1 ? oracle[0] : kNone) : kNone) == d.oracle) {
                used_.insert(k);
                return;
            }
        }
        if (extra_ && extra_(c.table, p.ours))
            return;
        if (failures_.size() < 40) {
            char line[200];
            snprintf(line, sizeof line, "%s %s: ours U+%04X, %s U+%04X", c.table.c_str(),
                     qbtest::ToHex(p.ours).c_str(), got, c.oracle.c_str(), want);
            failures_.push_back(line);
        }
        ++count_;
    }

    void Allow(std::function<bool(const std::string&, const std::string&)> extra) {
        extra_ = std::move(extra);
    }

    void Finish() {
        for (const std::string& f : failures_)
            ADD_FAILURE() << f;
        EXPECT_EQ(count_, 0u) << "unlisted differences";
        for (size_t k = 0; k < intended_.size(); ++k)
            EXPECT_TRUE(used_.count(k) || !tables_.count(intended_[k].table))
                << "listed difference no longer seen: " << intended_[k].table << " "
                << qbtest::ToHex(intended_[k].bytes);
    }

  private:
    std::vector<Intended> intended_;
    std::set<size_t> used_;
    std::set<std::string> tables_;  // compared so far
    std::vector<std::string> failures_;
    size_t count_ = 0;
    std::function<bool(const std::string&, const std::string&)> extra_;
};

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

// iconv's name of a one-byte set where it differs from the toolkit's.
std::string IconvName(const std::string& name) {
    return name == "IBM737" ? "CP737" : name;
}

// Python's codec of a one-byte set, or "" when Python has none.
std::string PythonCodec(const std::string& name) {
    if (name.rfind("ISO-8859-", 0) == 0)
        return "iso8859_" + name.substr(9);
    if (name.rfind("WINDOWS-", 0) == 0)
        return "cp" + name.substr(8);
    if (name.rfind("IBM", 0) == 0)
        return "cp" + name.substr(3);
    if (name == "KOI8-R" || name == "KOI8-U")
        return name == "KOI8-R" ? "koi8_r" : "koi8_u";
    if (name == "TIS-620")
        return "tis_620";
    return "";
}

// Every one-byte record, all 256 bytes.
std::vector<Comparison> OneByteTables(bool python) {
    std::vector<Comparison> out;
    for (const CHARSET* cs = utf8_csvalid; cs->name; ++cs) {
        if (cs->type != CT_1BYTE0 && cs->type != CT_1BYTE && cs->type != CT_1BYTE8)
            continue;
        std::string oracle = python ? PythonCodec(cs->name) : IconvName(cs->name);
        if (oracle.empty())
            continue;
        Comparison c{cs->name, cs->name, oracle, {}};
        for (int b = 0; b < 256; ++b)
            c.positions.push_back({Bytes({b}), Bytes({b})});
        out.push_back(c);
    }
    return out;
}

// The double-byte sets over their whole ranges.
std::vector<Comparison> DoubleByteTables(bool python) {
    std::vector<Comparison> out;
    Comparison gb{"GB2312", "GB2312", python ? "gb2312" : "EUC-CN", {}};
    Comparison jp{"EUC-JP", "EUC-JP", python ? "euc_jp" : "EUC-JP", {}};
    Comparison kr{"EUC-KR", "EUC-KR", python ? "cp949" : "CP949", {}};
    Comparison ksc{"KS C 5601", "EUC-KR", python ? "euc_kr" : "EUC-KR", {}};
    for (int l = 0xA1; l <= 0xFE; ++l)
        for (int t = 0xA1; t <= 0xFE; ++t) {
            gb.positions.push_back({Bytes({l, t}), Bytes({l, t})});
            jp.positions.push_back({Bytes({l, t}), Bytes({l, t})});
            jp.positions.push_back({Bytes({0x8F, l, t}), Bytes({0x8F, l, t})});
            ksc.positions.push_back({Bytes({l, t}), Bytes({l, t})});
        }
    for (int b = 0xA1; b <= 0xFE; ++b)
        jp.positions.push_back({Bytes({0x8E, b}), Bytes({0x8E, b})});
    for (int l = 0x81; l <= 0xFE; ++l)
        for (int t = 0x41; t <= 0xFE; ++t)
            kr.positions.push_back({Bytes({l, t}), Bytes({l, t})});
    Comparison sjis{"SHIFT_JIS", "SHIFT_JIS", python ? "shift_jis" : "SHIFT_JIS", {}};
    for (int b = 0; b < 0x80; ++b)
        sjis.positions.push_back({Bytes({b}), Bytes({b})});
    for (int b = 0xA1; b <= 0xDF; ++b)
        sjis.positions.push_back({Bytes({b}), Bytes({b})});
    for (int l = 0x80; l <= 0xFF; ++l)
        for (int t = 0x40; t <= 0xFF; ++t)
            if (l < 0xA1 || l > 0xDF)
                sjis.positions.push_back({Bytes({l, t}), Bytes({l, t})});
    out.insert(out.end(), {gb, jp, kr, ksc, sjis});
    if (!python) {  // Python's Big5 follows another variant of the table
        Comparison big5{"BIG5", "BIG5", "BIG5", {}};
        for (int l = 0x81; l <= 0xFE; ++l)
            for (int t = 0x40; t <= 0xFE; ++t)
                big5.positions.push_back({Bytes({l, t}), Bytes({l, t})});
        out.push_back(big5);
    }
    return out;
}

// The sets that ISO 2022 designates, each position behind its escape
// sequence, against iconv's ISO-2022-JP-2 and EUC-TW and the one-byte sets.
std::vector<Comparison> Iso2022Sets() {
    std::vector<Comparison> out;
    struct Double {
        const char* label;
        std::string escape;
    };
    for (const Double& d :
         {Double{"ISO-2022 JIS X 0208", "\x1b$B"}, Double{"ISO-2022 JIS X 0212", "\x1b$(D"},
          Double{"ISO-2022 GB 2312", "\x1b$A"}, Double{"ISO-2022 KS C 5601", "\x1b$(C"}}) {
        Comparison c{d.label, "ISO-2022-JP-2", "ISO-2022-JP-2", {}};
        for (int r = 0x21; r <= 0x7E; ++r)
            for (int k = 0x21; k <= 0x7E; ++k)
                c.positions.push_back({d.escape + Bytes({r, k}), d.escape + Bytes({r, k})});
        out.push_back(c);
    }
    for (int plane = 1; plane <= 7; ++plane) {
        Comparison c{
            "ISO-2022 CNS 11643 plane " + std::to_string(plane), "ISO-2022-CN", "EUC-TW", {}};
        std::string escape = "\x1b$(" + Bytes({'F' + plane});
        for (int r = 0x21; r <= 0x7E; ++r)
            for (int k = 0x21; k <= 0x7E; ++k)
                c.positions.push_back(
                    {escape + Bytes({r, k}), Bytes({0x8E, 0xA0 + plane, r | 0x80, k | 0x80})});
        out.push_back(c);
    }
    // The ISO 8859 upper halves, designated into G2 and reached by single shift.
    const std::pair<char, int> halves[] = {{'A', 1},  {'B', 2},  {'C', 3},  {'D', 4},  {'F', 7},
                                           {'G', 6},  {'H', 8},  {'L', 5},  {'M', 9},  {'T', 11},
                                           {'V', 10}, {'Y', 13}, {'_', 14}, {'b', 15}, {'f', 16}};
    for (const auto& h : halves) {
        std::string part = "ISO-8859-" + std::to_string(h.second);
        Comparison c{"ISO-2022 " + part, "ISO-2022-JP-2", part, {}};
        for (int b = 0x20; b <= 0x7F; ++b)
            c.positions.push_back({"\x1b." + Bytes({h.first, 0x1b, 'N', b}), Bytes({b | 0x80})});
        out.push_back(c);
    }
    Comparison kana{"ISO-2022 JIS X 0201 katakana", "ISO-2022-JP", "SHIFT_JIS", {}};
    for (int b = 0x21; b <= 0x5F; ++b)
        kana.positions.push_back({"\x1b(I" + Bytes({b}), Bytes({b | 0x80})});
    out.push_back(kana);
    return out;
}

void CompareWithIconv(const std::vector<Comparison>& comparisons, Checker& checker) {
    for (const Comparison& c : comparisons) {
        ASSERT_TRUE(utf8test::IconvKnows(c.oracle)) << c.oracle;
        std::vector<uint32_t> cps;
        for (size_t i = 0; i < c.positions.size(); ++i) {
            bool ok = utf8test::Iconv(c.oracle, c.positions[i].oracle, &cps);
            checker.Check(c, i, ok, cps);
        }
    }
}

// All positions in one Python process.
void CompareWithPython(const std::vector<Comparison>& comparisons, Checker& checker) {
    std::vector<qbtest::CodecCall> calls;
    for (const Comparison& c : comparisons)
        for (const Position& p : c.positions)
            calls.push_back({false, p.oracle, c.oracle});
    std::vector<std::string> answers = qbtest::PythonCodecs(calls);
    ASSERT_EQ(answers.size(), calls.size());
    size_t a = 0;
    for (const Comparison& c : comparisons)
        for (size_t i = 0; i < c.positions.size(); ++i, ++a) {
            const std::string& ans = answers[a];
            std::u16string units = qbtest::UnpackUtf16(ans);
            std::vector<uint32_t> cps;
            for (size_t u = 0; u < units.size(); ++u) {
                uint32_t cp = units[u];
                if (cp >= 0xD800 && cp < 0xDC00 && u + 1 < units.size()) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (units[u + 1] - 0xDC00);
                    ++u;
                }
                cps.push_back(cp);
            }
            checker.Check(c, i, ans != "!", cps);
        }
}

class Utf8TablesTest : public testing::Test {
  protected:
    void SetUp() override { mailtest::Reset(); }
};

TEST_F(Utf8TablesTest, OneByteSetsMatchIconvOverAllBytes) {
    Checker checker(kIconvDifferences, std::size(kIconvDifferences));
    CompareWithIconv(OneByteTables(false), checker);
    checker.Finish();
}

TEST_F(Utf8TablesTest, DoubleByteSetsMatchIconvOverTheirRanges) {
    Checker checker(kIconvDifferences, std::size(kIconvDifferences));
    CompareWithIconv(DoubleByteTables(false), checker);
    checker.Finish();
}

TEST_F(Utf8TablesTest, Iso2022SetsMatchIconv) {
    Checker checker(nullptr, 0);
    CompareWithIconv(Iso2022Sets(), checker);
    checker.Finish();
}

TEST_F(Utf8TablesTest, TablesMatchPythonCodecs) {
    Checker checker(kPythonDifferences, std::size(kPythonDifferences));
    checker.Allow(PythonTisControl);
    std::vector<Comparison> all = OneByteTables(true);
    std::vector<Comparison> dbcs = DoubleByteTables(true);
    all.insert(all.end(), dbcs.begin(), dbcs.end());
    CompareWithPython(all, checker);
    checker.Finish();
}

// Names of one set share its table: a sample converts alike under each.
TEST_F(Utf8TablesTest, AliasesConvertLikeTheirSet) {
    const std::string sample = "A\x81\x41\xA1\xA1\xB0\xA1\xC8\xFE\xA4\x40\x83\x40\xE9\xFF";
    std::map<const void*, std::string> first;
    for (const CHARSET* cs = utf8_csvalid; cs->name; ++cs) {
        if (!cs->table)
            continue;
        std::string text = Convert(sample, cs->name);
        auto it = first.emplace(cs->table, text).first;
        EXPECT_EQ(it->second, text) << cs->name;
    }
}

}  // namespace
