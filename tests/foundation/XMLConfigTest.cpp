/*
 * Checks a settings store that keeps named variables in XML, in a Settings element inside the
 * Application element whose app attribute names the program. A test usually writes a file into its
 * own folder, loads or saves it through XMLConfig and compares the variables or the exact bytes on
 * disk. Saving over an existing file replaces this application's variables and copies the other
 * elements. Saving must also be all or nothing, so the tests compare the original bytes and list
 * the folder after failures.
 */
#include "foundation/XMLConfig.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// What a Windows program writes in text mode.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A carriage return goes in before each line feed, whatever precedes it, so the texts
        // passed in must use bare "\n"; a "\r\n" would come out with two.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The exact bytes expected for a new file holding the variables of SetABC. They appear in reverse
// order of setting, the five special characters of XML are escaped, and no line end follows the
// last tag.
const char kNewFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<TCFF>\r\n"
    "\t<Application app=\"App\">\r\n"
    "\t\t<Settings>\r\n"
    "\t\t\t<C>-5</C>\r\n"
    "\t\t\t<B>x&lt;&amp;&quot;&apos;&gt;y</B>\r\n"
    "\t\t\t<A>1</A>\r\n"
    "\t\t</Settings>\r\n"
    "\t</Application>\r\n"
    "</TCFF>";

// Gives a test its folder and the helpers to fill and inspect it. Tests compare the complete list
// of files, so the folder has to start out empty.
class XMLConfigTest : public testing::Test {
  protected:
    void SetUp() override { dir = qbtest::TempDir(); }

    // Writes the bytes as given, without changing line ends. The table tests reuse one name, so
    // each case replaces the file of the case before.
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        qbtest::WriteFile(path, bytes);
        return path;
    }

    // Files in the folder: a rewrite must leave no temporary file behind.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        // A directory iterator promises no order, so the names are sorted to compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of the calls counts, because variables are written newest first: C, B, A. B holds
    // all five characters that XML needs escaped.
    static void SetABC(XMLConfig& c) {
        c.SetInt("A", 1);
        c.SetString("B", "x<&\"'>y");
        c.SetInt("C", -5);
    }

    // Has a separate parser judge whether the file is well formed: xmllint exits with 0 only then.
    // If the tool is not installed the result is false as well.
    static bool XmllintAccepts(const std::string& path) {
        std::string cmd = "/usr/bin/xmllint --noout '" + path + "' 2>/dev/null";
        return system(cmd.c_str()) == 0;
    }

    std::string dir;
};

TEST_F(XMLConfigTest, NewFileIsWrittenWithCrLfNewestFirstAndEscaped) {
    std::string path = dir + "/conf.xml";
    XMLConfig c("App", path);
    SetABC(c);
    ASSERT_TRUE(c.Save()) << c.GetLastErrorText();
    EXPECT_EQ(qbtest::ReadFile(path), kNewFile);
    EXPECT_EQ(Files(), std::vector<std::string>{"conf.xml"});
    EXPECT_TRUE(XmllintAccepts(path));

    // Without a single variable the full frame is still written, with an empty Settings element
    // that later saves can fill.
    XMLConfig none("App", dir + "/empty.xml");
    ASSERT_TRUE(none.Save());
    EXPECT_EQ(qbtest::ReadFile(dir + "/empty.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<TCFF>\r\n"
              "\t<Application app=\"App\">\r\n\t\t<Settings>\r\n\t\t</Settings>\r\n"
              "\t</Application>\r\n</TCFF>");
}

// Saves over a file without loading it first. In this application's Settings the set of variables
// in memory replaces what was there, so A changes from 2 to 1 and Old disappears. The Application
// element for Other is kept, but the comment and the final line end outside the root are not, and
// the XML declaration is written anew.
TEST_F(XMLConfigTest, RewriteReplacesVariablesAndKeepsTheRest) {
    std::string path = Put("conf.xml", Crlf("<?xml version='1.0' encoding='UTF-8'?>\n"
                                            "<!-- managed -->\n"
                                            "<TCFF>\n"
                                            "\t<Application app=\"Other\">\n"
                                            "\t\t<Settings>\n"
                                            "\t\t\t<A>keep</A>\n"
                                            "\t\t</Settings>\n"
                                            "\t</Application>\n"
                                            "\t<Application app=\"App\">\n"
                                            "\t\t<Settings>\n"
                                            "\t\t\t<Old>1</Old>\n"
                                            "\t\t\t<A>2</A>\n"
                                            "\t\t</Settings>\n"
                                            "\t</Application>\n"
                                            "</TCFF>\n"));
    XMLConfig c("App", path);
    SetABC(c);
    ASSERT_TRUE(c.Save()) << c.GetLastErrorText();
    EXPECT_EQ(qbtest::ReadFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
              "<TCFF>\r\n"
              "\t<Application app=\"Other\">\r\n"
              "\t\t<Settings>\r\n"
              "\t\t\t<A>keep</A>\r\n"
              "\t\t</Settings>\r\n"
              "\t</Application>\r\n"
              "\t<Application app=\"App\">\r\n"
              "\t\t<Settings>\r\n"
              "\t\t\t<C>-5</C>\r\n"
              "\t\t\t<B>x&lt;&amp;&quot;&apos;&gt;y</B>\r\n"
              "\t\t\t<A>1</A>\r\n"
              "\t\t</Settings>\r\n"
              "\t</Application>\r\n"
              "</TCFF>");
    EXPECT_EQ(Files(), std::vector<std::string>{"conf.xml"});

    // A file of the standard shape comes back in the same shape.
    std::string first = qbtest::ReadFile(path);
    XMLConfig again("App", path);
    SetABC(again);
    // Saving the same variables again must not change a single byte; otherwise files would drift
    // with each save.
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(qbtest::ReadFile(path), first);
    XMLConfig reader("App", path);
    // Without this flag, Load would drop the names that were not set beforehand, and this reader
    // has set none.
    reader.SetAcceptUnknown();
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.GetString("B"), "x<&\"'>y");
    EXPECT_EQ(reader.GetString("Old"), "");
}

// Files of other layouts keep their elements, but markup is written in one normal form:
// double-quoted attributes, <a/> as <a></a>, CDATA as escaped text. The variables come out with
// fixed line breaks and tabs, whatever the indentation around them.
TEST_F(XMLConfigTest, RewriteOfForeignShapes) {
    struct Case {
        const char* name;
        const char* before;  // with "\n" line ends; written as CR LF
        const char* after;   // ditto
    };
    // A second Settings element is emptied, not given a copy. Load joins the texts of repeated
    // elements, so with V written twice the value 1 would read back as 11.
    const Case cases[] = {
        {"outside markup echoed: attributes re-escaped, empty tags opened, text escaped",
         "<cfg xmlns:x=\"urn:x\" v='a&amp;&lt;\"'>\n"
         "<x:note flag=\"1\"/><t>it's &gt; 1</t>\n"
         "<application APP=\"APP\"><settings>\n<Old>1</Old>\n\t\t</settings></application>\n"
         "</cfg>\n<!-- tail -->\n",
         "<cfg xmlns:x=\"urn:x\" v=\"a&amp;&lt;&quot;\">\n"
         "<x:note flag=\"1\"></x:note><t>it&apos;s &gt; 1</t>\n"
         "<application APP=\"APP\"><settings>\n\t\t\t<V>1</V>\n\t\t</settings></application>\n"
         "</cfg>"},
        {"Application and Settings deep inside other elements",
         "<r><a><b><Application app=\"App\"><g><Settings><x>1</x></Settings></g>"
         "</Application></b></a></r>",
         "<r><a><b><Application app=\"App\"><g><Settings>\n\t\t\t<V>1</V>\n\t\t</Settings></g>"
         "</Application></b></a></r>"},
        {"a variable named Settings inside Settings does not end it",
         "<r><Application app=\"App\"><Settings><Settings>s</Settings><P>1</P></Settings>"
         "</Application></r>",
         "<r><Application app=\"App\"><Settings>\n\t\t\t<V>1</V>\n\t\t</Settings>"
         "</Application></r>"},
        {"a second Settings element gets no second copy",
         "<r><Application app=\"App\"><Settings><P>1</P></Settings>"
         "<Settings><P>2</P></Settings></Application></r>",
         "<r><Application app=\"App\"><Settings>\n\t\t\t<V>1</V>\n\t\t</Settings>"
         "<Settings>\n\t\t</Settings></Application></r>"},
        {"CDATA and character references outside come out as escaped text",
         "<r><n><![CDATA[a<b]]>&#65;</n><Application app=\"App\"><Settings><P/></Settings>"
         "</Application></r>",
         "<r><n>a&lt;bA</n><Application app=\"App\"><Settings>\n\t\t\t<V>1</V>\n\t\t</Settings>"
         "</Application></r>"},
    };
    for (const auto& c : cases) {
        std::string path = Put("conf.xml", Crlf(c.before));
        XMLConfig config("App", path);
        config.SetInt("V", 1);
        ASSERT_TRUE(config.Save()) << c.name << ": " << config.GetLastErrorText();
        // The expected texts leave out the XML declaration, since it is written in front whether
        // or not the old file had one.
        EXPECT_EQ(qbtest::ReadFile(path),
                  Crlf(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n") + c.after))
            << c.name;
        EXPECT_TRUE(XmllintAccepts(path)) << c.name;
        XMLConfig reader("App", path);
        reader.SetAcceptUnknown();
        ASSERT_TRUE(reader.Load()) << c.name;
        EXPECT_EQ(reader.GetString("V"), "1") << c.name;
    }
}

// A save adds whatever level is missing just before the end tag of the element that should contain
// it: variables in an empty Settings, Settings in a bare Application, or a whole Application at
// the end of the root. Empty tags such as <TCFF/> are opened for this.
TEST_F(XMLConfigTest, RewriteCompletesFilesWithoutPlaceForTheVariables) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"empty Settings element",
         "<TCFF>\n\t<Application app=\"App\">\n\t\t<Settings>\n\t\t</Settings>\n"
         "\t</Application>\n</TCFF>\n",
         "<TCFF>\n\t<Application app=\"App\">\n\t\t<Settings>\n\t\t\t<C>-5</C>\n"
         "\t\t\t<B>x&lt;&amp;&quot;&apos;&gt;y</B>\n\t\t\t<A>1</A>\n\t\t</Settings>\n"
         "\t</Application>\n</TCFF>"},
        {"empty-element Settings",
         "<TCFF><Application app=\"App\"><Settings/></Application></TCFF>",
         "<TCFF><Application app=\"App\"><Settings>\n\t\t\t<C>-5</C>\n"
         "\t\t\t<B>x&lt;&amp;&quot;&apos;&gt;y</B>\n\t\t\t<A>1</A>\n\t\t</Settings>"
         "</Application></TCFF>"},
        {"no Application element for this application",
         "<TCFF>\n\t<Application app=\"Other\">\n\t\t<Settings>\n\t\t\t<X>1</X>\n"
         "\t\t</Settings>\n\t</Application>\n</TCFF>\n",
         "<TCFF>\n\t<Application app=\"Other\">\n\t\t<Settings>\n\t\t\t<X>1</X>\n"
         "\t\t</Settings>\n\t</Application>\n"
         "\t<Application app=\"App\">\n\t\t<Settings>\n\t\t\t<C>-5</C>\n"
         "\t\t\t<B>x&lt;&amp;&quot;&apos;&gt;y</B>\n\t\t\t<A>1</A>\n\t\t</Settings>\n"
         "\t</Application>\n</TCFF>"},
        {"empty root", "<TCFF/>",
         "<TCFF>\n\t<Application app=\"App\">\n\t\t<Settings>\n\t\t\t<C>-5</C>\n"
         "\t\t\t<B>x&lt;&amp;&quot;&apos;&gt;y</B>\n\t\t\t<A>1</A>\n\t\t</Settings>\n"
         "\t</Application>\n</TCFF>"},
        {"Application without Settings", "<TCFF><Application app=\"App\"/></TCFF>",
         "<TCFF><Application app=\"App\">\n\t\t<Settings>\n\t\t\t<C>-5</C>\n"
         "\t\t\t<B>x&lt;&amp;&quot;&apos;&gt;y</B>\n\t\t\t<A>1</A>\n\t\t</Settings>\n"
         "\t</Application></TCFF>"},
    };
    for (const auto& c : cases) {
        std::string path = Put("conf.xml", Crlf(c.before));
        XMLConfig config("App", path);
        SetABC(config);
        ASSERT_TRUE(config.Save()) << c.name << ": " << config.GetLastErrorText();
        EXPECT_EQ(qbtest::ReadFile(path),
                  Crlf(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n") + c.after))
            << c.name;
        EXPECT_TRUE(XmllintAccepts(path)) << c.name;
        XMLConfig reader("App", path);
        reader.SetAcceptUnknown();
        ASSERT_TRUE(reader.Load()) << c.name;
        // Reading the values back shows that the added elements stand where Load looks for them,
        // and that the escaping is undone.
        EXPECT_EQ(reader.GetString("B"), "x<&\"'>y") << c.name;
        EXPECT_EQ(reader.GetInt("C"), -5) << c.name;
    }
    // The standard file with an empty Settings element becomes the new-file shape.
    std::string path = Put("std.xml", Crlf(cases[0].before));
    XMLConfig config("App", path);
    SetABC(config);
    ASSERT_TRUE(config.Save());
    // Filling an empty frame and creating a file from nothing must end in the same bytes.
    EXPECT_EQ(qbtest::ReadFile(path), kNewFile);
}

// Names of elements, attributes, applications and variables match in any case, and elements in
// between do not matter. What counts is being inside Settings inside the right Application: P
// outside it is ignored.
TEST_F(XMLConfigTest, LoadReadsFilesWrittenByOthers) {
    struct Case {
        const char* name;
        const char* file;
        bool acceptUnknown;
        std::vector<std::pair<const char*, const char*>> expected;  // "" = no variable
    };
    // Text is gathered piece by piece, since a comment or reference splits it: "1" and "43" give
    // "143". The same joining makes a, b and c from three P elements into "abc". The reference
    // &#x20AC; becomes the three UTF-8 bytes e2 82 ac.
    const Case cases[] = {
        {"only another application",
         "<r><Application app=\"Other\"><Settings><P>1</P>"
         "</Settings></Application></r>",
         true,
         {{"P", ""}}},
        {"names and values in any case, any root",
         "<Config><application APP=\"app\"><SETTINGS><Port>143</Port></SETTINGS>"
         "</application></Config>",
         true,
         {{"port", "143"}}},
        {"nested at any depth",
         "<r><x><Application app=\"App\"><y><Settings><g><Host>h</Host></g></Settings></y>"
         "</Application></x></r>",
         true,
         {{"Host", "h"}}},
        {"text split by a comment and references",
         "<r><Application app=\"App\"><Settings><Port>1<!-- c -->43</Port>"
         "<Name>a &amp; b&#33;</Name></Settings></Application></r>",
         true,
         {{"Port", "143"}, {"Name", "a & b!"}}},
        {"an element met twice is joined",
         "<r><Application app=\"App\"><Settings><P>a</P><P>b</P></Settings>"
         "<Settings><P>c</P></Settings></Application></r>",
         true,
         {{"P", "abc"}}},
        {"CDATA",
         "<r><Application app=\"App\"><Settings><P><![CDATA[<x&y>]]></P></Settings>"
         "</Application></r>",
         true,
         {{"P", "<x&y>"}}},
        {"unknown names ignored unless accepted",
         "<r><Application app=\"App\"><Settings><P>1</P></Settings></Application></r>",
         false,
         {{"P", ""}}},
        {"text outside Settings and outside elements ignored",
         "<r><Application app=\"App\">t<Q>q</Q><Settings>s<P>1</P>u</Settings></Application>"
         "<P>2</P></r>",
         true,
         {{"P", "1"}, {"Q", ""}, {"Settings", ""}}},
        {"multi-byte text kept as UTF-8",
         "<r><Application app=\"App\"><Settings><P>\xc3\xa9&#x20AC;</P></Settings>"
         "</Application></r>",
         true,
         {{"P", "\xc3\xa9\xe2\x82\xac"}}},
    };
    for (const auto& c : cases) {
        std::string path = Put("in.xml", Crlf(std::string("<?xml version=\"1.0\"?>\n") + c.file));
        XMLConfig config("App", path);
        // With the flag off, only variables that exist before loading can receive values. That is
        // why P stays unset in the case that leaves it off, although the file has it.
        if (c.acceptUnknown)
            config.SetAcceptUnknown();
        ASSERT_TRUE(config.Load()) << c.name << ": " << config.GetLastErrorText();
        for (const auto& e : c.expected)
            EXPECT_EQ(config.GetString(e.first), e.second) << c.name;
    }
}

// Loading appends to string variables, so "x" set before and "y" in the file give "xy". Loading
// twice into one object would double its texts in the same way. Variables that the file does not
// mention keep their values.
TEST_F(XMLConfigTest, LoadAddsToVariablesAlreadySet) {
    std::string path = Put("in.xml",
                           "<r><Application app=\"App\"><Settings><S>y</S><I>143</I>"
                           "<K>1</K><U>u</U></Settings></Application></r>");
    XMLConfig c("App", path);
    c.SetString("S", "x");
    c.SetInt("I", 7);
    c.SetInt("Z", -5);
    EXPECT_FALSE(c.GetAcceptUnknown());
    ASSERT_TRUE(c.Load());
    EXPECT_EQ(c.GetString("S"), "xy");
    EXPECT_EQ(c.GetString("I"), "143");  // an integer contributes nothing to the text
    // The 7 set before is replaced; joining would have given 7143.
    EXPECT_EQ(c.GetInt("I"), 143);
    EXPECT_EQ(c.GetString("Z"), "-5");
    EXPECT_EQ(c.GetString("U"), "");
    // An ignored name still leaves its message behind, though Load returned true. The error text
    // alone is therefore no sign of failure.
    EXPECT_EQ(c.GetLastErrorText(), "XMLConfig could not retrieve variable: U");
}

// Lookups ignore case, and a variable can be read as text or as a number whichever way it was set.
// An integer is formatted when asked for as text, and text goes through atoi, so "abc" gives 0
// without an error.
TEST_F(XMLConfigTest, VariableAccess) {
    XMLConfig c("App");
    c.SetString("Name", "abc");
    c.AddInt("Zero");
    c.AddString("Blank");
    EXPECT_EQ(c.GetInt("name"), 0);  // atoi of abc
    EXPECT_EQ(c.GetLastErrorText(), "");
    EXPECT_EQ(c.GetString("zero"), "0");
    EXPECT_EQ(c.GetString("BLANK"), "");
    c.SetInt("NAME", 42);  // same variable, now an integer
    EXPECT_EQ(c.GetString("Name"), "42");
    // A missing variable also reads as 0, so only the error text tells it from a real 0. The next
    // successful read clears that text again.
    EXPECT_EQ(c.GetInt("Missing"), 0);
    EXPECT_EQ(c.GetLastErrorText(), "XMLConfig could not retrieve varaible: Missing");
    EXPECT_EQ(c.GetString("Name"), "42");
    EXPECT_EQ(c.GetLastErrorText(), "");
    EXPECT_TRUE(c.DeleteVariable("zero"));
    // The first call has already removed the variable. The message repeats the name as the caller
    // spelled it.
    EXPECT_FALSE(c.DeleteVariable("Zero"));
    EXPECT_EQ(c.GetLastErrorText(), "XMLConfig::Deleting variable Zero failed.");
    c.SetFileName("x.xml");
    EXPECT_EQ(c.GetFileName(), "x.xml");
    c.SetAcceptUnknown();
    EXPECT_TRUE(c.GetAcceptUnknown());
    c.ClearAcceptUnknown();
    EXPECT_FALSE(c.GetAcceptUnknown());
    c.VisitVariables();

    XMLVariable v;
    EXPECT_EQ(v.GetType(), XMLVariable::TypeString);
    // A new variable has no text at all, which differs from the empty string that setting a null
    // text gives. SetInt takes the text away again.
    EXPECT_EQ(v.GetText(), nullptr);
    EXPECT_TRUE(v.SetString(static_cast<const char*>(nullptr)));
    EXPECT_STREQ(v.GetText(), "");
    v.SetInt(3);
    EXPECT_EQ(v.GetText(), nullptr);
    v.SetName("Port");
    // Clone hands out a new object that the caller must delete. The type is the base class, so the
    // deletion goes through a ListItem pointer.
    ListItem* clone = v.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), "Port");
    delete clone;
}

// Goes through the ways a load can fail and pins the message for each. Saving with no application
// name is refused too, as there would be nothing to put into the app attribute.
TEST_F(XMLConfigTest, FailuresGiveTheirTexts) {
    XMLConfig unnamed;
    unnamed.SetFileName(dir + "/x.xml");
    EXPECT_FALSE(unnamed.Load());
    EXPECT_EQ(unnamed.GetLastErrorText(), "No application registered.");
    EXPECT_FALSE(unnamed.Save());
    EXPECT_EQ(unnamed.GetLastErrorText(), "No application registered.");

    XMLConfig missing("App");
    EXPECT_FALSE(missing.LoadFile(dir + "/none.xml"));
    EXPECT_EQ(missing.GetLastErrorText(), "Error opening file: " + dir + "/none.xml");

    std::string broken = Put("broken.xml", Crlf("<r>\n<Application app=\"App\">\n<Settings>\n"
                                                "<P>1</Q>\n</Settings></Application></r>"));
    XMLConfig c("App", broken);
    c.SetAcceptUnknown();
    EXPECT_FALSE(c.Load());
    // The wrong end tag stands on the fourth line of the file, and lines are counted from 1.
    EXPECT_EQ(c.GetLastErrorText(), "XML parse error at line: 4\nmismatched tag\n");
    EXPECT_EQ(c.GetString("P"), "1");  // read before the error

    // The parse that stopped inside Settings leaves nothing behind for the next.
    std::string good = Put("good.xml",
                           "<r><Application app=\"Other\"><Settings><P>x</P>"
                           "</Settings></Application></r>");
    EXPECT_TRUE(c.LoadFile(good));
    // Had the parser still taken itself to be inside this application's Settings, the x from Other
    // would have been joined on and P would read 1x.
    EXPECT_EQ(c.GetString("P"), "1");

    std::string empty = Put("empty.xml", "");
    XMLConfig e("App", empty);
    EXPECT_FALSE(e.Load());
    EXPECT_EQ(e.GetLastErrorText(), "XML parse error at line: 1\nno element found\n");

    // A folder cannot be opened as a file, as on Windows.
    XMLConfig folder("App", dir);
    // Linux can let a folder be opened for reading and fail only at the first read, so this case
    // needs a check of its own to give the opening message.
    EXPECT_FALSE(folder.Load());
    EXPECT_EQ(folder.GetLastErrorText(), "Error opening file: " + dir);
}

TEST_F(XMLConfigTest, FailedRewriteLeavesTheFileUntouched) {
    std::string original = Crlf(
        "<r>\n<Application app=\"App\"><Settings><P>1</P></Settings>\n"
        "</Application>\n<broken></r>\n");
    std::string path = Put("conf.xml", original);
    XMLConfig c("App", path);
    c.SetInt("P", 2);
    EXPECT_FALSE(c.Save());
    EXPECT_EQ(c.GetLastErrorText(), "XML parse error at line: 4\nmismatched tag\n");
    EXPECT_EQ(qbtest::ReadFile(path), original);
    EXPECT_EQ(Files(), std::vector<std::string>{"conf.xml"});
}

// Writes beyond a small file-size limit fail even for root.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Passing the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
        // the write returns an error instead, and that is the case wanted here.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit r = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Restores the limit at the end of the scope, so that files written afterwards are not cut
    // off.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }

  private:
    rlimit saved;
};

// Covers both ways of saving, over an existing file and to a new one. With buffered output a
// failed write may show only when the data is flushed, so success may not be reported before that
// has worked.
TEST_F(XMLConfigTest, FailedWriteIsNeverReportedAsSuccess) {
    std::string original = Crlf(
        "<TCFF>\n\t<Application app=\"App\">\n\t\t<Settings>\n"
        "\t\t\t<P>1</P>\n\t\t</Settings>\n\t</Application>\n</TCFF>");
    std::string path = Put("conf.xml", original);
    XMLConfig c("App", path);
    // With 4000 characters in one value the output must pass the limit of 1024 bytes set below.
    c.SetString("P", std::string(4000, 'v'));
    {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(c.Save());
        EXPECT_EQ(c.GetLastErrorText(), "Error writing file: " + path);
        XMLConfig fresh("App", dir + "/new.xml");
        fresh.SetString("P", std::string(4000, 'v'));
        EXPECT_FALSE(fresh.Save());
    }
    EXPECT_EQ(qbtest::ReadFile(path), original);
    // Neither the half-written temporary file nor new.xml may remain.
    EXPECT_EQ(Files(), std::vector<std::string>{"conf.xml"});
    // With the limit gone the same object can save: the failure did not spoil its state.
    EXPECT_TRUE(c.Save());
}

// The new content goes to a temporary file beside the target first. A link under the plain name
// tmp.xml, pointing at another file, must stay a link, and the file it points at must keep its
// bytes.
TEST_F(XMLConfigTest, TemporaryFileIsUniqueAndCannotBeRedirected) {
    // A planted tmp.xml link must not be followed or replaced.
    std::string victim = Put("victim.txt", "precious");
    fs::create_symlink(victim, dir + "/tmp.xml");
    std::string path = Put("conf.xml",
                           "<r><Application app=\"App\"><Settings><P>1</P>"
                           "</Settings></Application></r>");
    XMLConfig c("App", path);
    c.SetInt("P", 2);
    ASSERT_TRUE(c.Save());
    EXPECT_EQ(qbtest::ReadFile(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(dir + "/tmp.xml"));
    EXPECT_EQ(Files(), (std::vector<std::string>{"conf.xml", "tmp.xml", "victim.txt"}));

    // A folder that is a regular file: nothing can be created.
    std::string plain = Put("plain", "x");
    // A path that runs through a regular file cannot be created by any user, not even root, so the
    // failure does not depend on access rights.
    XMLConfig nowhere("App", plain + "/conf.xml");
    EXPECT_FALSE(nowhere.Save());
    EXPECT_EQ(nowhere.GetLastErrorText(), "Error opening file for writing");
}

TEST_F(XMLConfigTest, WindowsAndBarePaths) {
    // On the simulated platform drive C: is the folder drives/c below the state folder. The cfg
    // folder is made there directly so that the save has somewhere to write.
    fs::create_directories(qbtest::StateDir() + "/drives/c/cfg");
    XMLConfig c("App");
    SetABC(c);
    ASSERT_TRUE(c.SaveFile("C:\\cfg\\conf.xml")) << c.GetLastErrorText();
    EXPECT_EQ(qbtest::ReadFile(qbtest::StateDir() + "/drives/c/cfg/conf.xml"), kNewFile);
    ASSERT_TRUE(c.SaveFile("C:\\cfg\\conf.xml"));  // rewrite beside it
    EXPECT_EQ(qbtest::ReadFile(qbtest::StateDir() + "/drives/c/cfg/conf.xml"), kNewFile);

    // A name without a folder lives in the current directory.
    std::string cwd = fs::current_path().string();
    // The current directory belongs to the whole process, so the old one is remembered first and
    // restored at the end.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_TRUE(c.SaveFile("bare.xml"));
    // The second save takes the rewrite path, where the temporary file's folder has to be found
    // from a name that contains none. The listing below shows that it is gone afterwards.
    ASSERT_TRUE(c.SaveFile("bare.xml"));
    EXPECT_EQ(qbtest::ReadFile(dir + "/bare.xml"), kNewFile);
    EXPECT_EQ(Files(), std::vector<std::string>{"bare.xml"});
    XMLConfig reader("App");
    reader.SetAcceptUnknown();
    ASSERT_TRUE(reader.LoadFile("bare.xml"));
    EXPECT_EQ(reader.GetString("a"), "1");
    EXPECT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(XMLConfigTest, ValuesAcrossTheReadBoundary) {
    // The text of V starts a few bytes before the 8192nd byte of the stream.
    std::string head = "<?xml version=\"1.0\"?>\n<r><Application app=\"App\"><Settings><Pad>";
    // The filler is sized so that the value begins at offset 8192 - 3 = 8189: "abc" lies before
    // the boundary and "def" after it. If pieces were not joined across reads, only part of the
    // value would come back.
    std::string pad(8192 - 3 - head.size() - std::string("</Pad><V>").size(), 'p');
    std::string text = head + pad + "</Pad><V>abcdef</V><Long>" + std::string(20000, 'L') +
                       "</Long></Settings></Application><Out>" + std::string(9000, 'o') +
                       "</Out></r>";
    // Guards the arithmetic above: if the header text changed without the filler following, the
    // value would no longer straddle the boundary and the test would prove nothing.
    ASSERT_EQ(text.find("abcdef"), 8192u - 3);
    std::string path = Put("big.xml", text);
    XMLConfig c("App", path);
    c.SetAcceptUnknown();
    ASSERT_TRUE(c.Load());
    EXPECT_EQ(c.GetString("V"), "abcdef");
    // At 20000 characters this value is longer than two blocks of 8192, so it has to be put
    // together from several reads.
    EXPECT_EQ(c.GetString("Long"), std::string(20000, 'L'));
    EXPECT_EQ(c.GetString("Pad"), pad);

    // Removing the filler from memory removes it from the file at the next save, which also moves
    // the rest to new offsets.
    c.DeleteVariable("Pad");
    ASSERT_TRUE(c.Save());
    std::string saved = qbtest::ReadFile(path);
    // The 9000 characters outside Settings are copied, not stored as a variable, so the copying
    // too has to carry text across block ends without loss.
    EXPECT_NE(saved.find("<Out>" + std::string(9000, 'o') + "</Out></r>"), std::string::npos);
    XMLConfig reader("App", path);
    reader.SetAcceptUnknown();
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.GetString("Long"), std::string(20000, 'L'));
    EXPECT_EQ(reader.GetString("Pad"), "");
    EXPECT_TRUE(XmllintAccepts(path));
}

}  // namespace
