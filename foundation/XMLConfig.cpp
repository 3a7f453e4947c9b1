/*
 * Keeps one application's named settings in a list and moves them to and from an XML file through
 * expat. Loading and rewriting share one parse loop: ParseFile feeds the file in and the static
 * handlers pass events to OnStart, OnEnd and OnText. The writing flag, set by Load or Save before
 * parsing, decides whether those events fill the list or echo the old document to out with the
 * current variables in place of the old ones. Saved text goes to a temporary file that Commit
 * moves over the real one. Parse state lives in the object, so one object can run only one load or
 * save at a time.
 */
#include "foundation/XMLConfig.h"

#include <expat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/Win32.h"

namespace {

const size_t kChunk = 8192;
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Replaces the five characters XML reserves, so one result serves both as element text and inside
// a quoted attribute: a<b becomes a&lt;b. All five are ASCII, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string Escape(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += text[i];
        }
    }
    return out;
}

std::string Escape(const std::string& text) {
    return Escape(text.data(), text.size());
}

// Ignores case, so a file with <settings> or APP= is matched as well, although XML itself tells
// such names apart.
bool Is(const char* a, const char* b) {
    return _stricmp(a, b) == 0;
}

// The folder that holds path, for a temporary file beside it.
std::string FolderOf(const std::string& path) {
    // C:\cfg\a.xml gives C:\cfg\, C:a.xml gives C: and a.xml gives the current folder. Staying in
    // the same folder keeps the temporary file on the same volume, which the plain move in Commit
    // needs.
    size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos)
        return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2);
    return ".";
}

// Holds a reference to the caller's pointer, not a copy: when Rewrite closes the file early and
// sets the pointer to null, the destructor sees that and does not close it twice.
struct FileCloser {
    FILE*& file;
    ~FileCloser() {
        if (file)
            fclose(file);
        file = nullptr;
    }
};

}  // namespace

XMLConfig::XMLConfig() : XMLConfig(std::string(), std::string()) {}

XMLConfig::XMLConfig(const std::string& application) : XMLConfig(application, std::string()) {}

XMLConfig::XMLConfig(const std::string& application, const std::string& fileName)
    : variables(nullptr),
      application(application),
      acceptUnknown(false),
      settingsWritten(false),
      inApplication(false),
      inSettings(false),
      writing(false),
      fileName(fileName),
      parser(nullptr),
      out(nullptr),
      depth(0),
      applicationDepth(0),
      settingsDepth(0),
      sawApplication(false),
      handlerFailed(false),
      writeFailed(false),
      lastWritten('\0') {
    // Last, so a copy above that runs out of memory leaves nothing behind.
    variables = new List;
}

XMLConfig::~XMLConfig() {
    variables->DeleteAll();
    delete variables;
    FreeParser();
    // Commit and TemporaryGuard set out to null once they close it, so this closes only a stream
    // that is still open.
    if (out)
        fclose(out);
}

XMLVariable* XMLConfig::Find(const std::string& name) const {
    // Every item of this list is an XMLVariable.
    return static_cast<XMLVariable*>(variables->FindNamed(name));
}

// Does not look for an existing variable of that name; callers try Find first, which keeps names
// unique in the list.
XMLVariable* XMLConfig::Create(const std::string& name) {
    // Owned here until the list holds it: naming it may run out of memory.
    std::unique_ptr<XMLVariable> v(new XMLVariable);
    v->SetName(name);
    variables->AddHead(v.get());
    return v.release();
}

void XMLConfig::SetString(const std::string& name, const std::string& text) {
    XMLVariable* v = Find(name);
    if (!v)
        v = Create(name);
    // A false result is taken to mean that memory ran out.
    if (!v->SetString(text))
        throw std::bad_alloc();
}

void XMLConfig::SetInt(const std::string& name, int value) {
    XMLVariable* v = Find(name);
    if (!v)
        v = Create(name);
    v->SetInt(value);
}

bool XMLConfig::DeleteVariable(const std::string& name) {
    // A result of 0 from RemoveNamed counts as success here.
    if (variables->RemoveNamed(name) == 0)
        return true;
    lastError = "XMLConfig::Deleting variable " + name + " failed.";
    return false;
}

std::string XMLConfig::GetString(const std::string& name) {
    XMLVariable* v = Find(name);
    if (!v) {
        lastError = "XMLConfig could not retrieve variable: " + name;
        return std::string();
    }
    // Cleared on success, so a caller can tell an empty value from a missing variable by looking
    // at lastError.
    lastError.clear();
    if (v->GetType() == XMLVariable::TypeInt)
        return std::to_string(v->GetIntValue());
    return v->GetText() ? v->GetText() : "0";
}

int XMLConfig::GetInt(const std::string& name) {
    XMLVariable* v = Find(name);
    if (!v) {
        lastError = "XMLConfig could not retrieve varaible: " + name;
        return 0;
    }
    lastError.clear();
    if (v->GetType() == XMLVariable::TypeInt)
        return v->GetIntValue();
    // atoi reads leading digits only: "12abc" gives 12 and "abc" gives 0. An empty lastError tells
    // such a 0 from a missing variable.
    return v->GetText() ? atoi(v->GetText()) : 0;
}

void XMLConfig::VisitVariables() {
    variables->VisitAll();
}

bool XMLConfig::LoadFile(const std::string& name) {
    // The name is kept, so a later Save without a name writes to this same file.
    SetFileName(name);
    return Load();
}

bool XMLConfig::SaveFile(const std::string& name) {
    SetFileName(name);
    return Save();
}

// May be called with no parser; the null afterwards makes repeated calls harmless.
void XMLConfig::FreeParser() {
    if (parser)
        XML_ParserFree(parser);
    parser = nullptr;
}

// Feeds the whole file to a fresh parser in chunks. False with lastError on a
// read or parse error; an allocation failure throws std::bad_alloc.
bool XMLConfig::ParseFile(FILE* in) {
    FreeParser();
    // Naming the encoding here makes expat ignore the one stated in the file's own declaration.
    parser = XML_ParserCreate("UTF-8");
    if (!parser)
        throw std::bad_alloc();
    XML_SetElementHandler(parser, StartHandler, EndHandler);
    XML_SetCharacterDataHandler(parser, TextHandler);
    // Expat hands this pointer to each handler as its first argument, which is how the static
    // handlers reach the object.
    XML_SetUserData(parser, this);
    // A fresh parser starts outside every element, whatever an earlier failed
    // parse left behind.
    inApplication = inSettings = settingsWritten = sawApplication = false;
    handlerFailed = false;
    currentElement.clear();
    depth = applicationDepth = settingsDepth = 0;

    std::vector<char> buffer(kChunk);
    for (;;) {
        // The read comes before the end test, so a file of exactly 8192 bytes takes two rounds: a
        // full chunk that is not final, then 0 bytes with final set. An empty file reaches expat
        // as 0 final bytes and ends as a parse error.
        size_t n = fread(buffer.data(), 1, kChunk, in);
        if (ferror(in)) {
            lastError = "Read error while reading xml from: " + fileName;
            FreeParser();
            return false;
        }
        bool final = feof(in) != 0;
        if (XML_Parse(parser, buffer.data(), static_cast<int>(n), final) == XML_STATUS_ERROR) {
            // The code and the line number belong to the parser, so both are read before
            // FreeParser.
            XML_Error code = XML_GetErrorCode(parser);
            // A handler that stops the parser makes expat report an abort, not lack of memory, so
            // the flag is needed to tell the two causes apart.
            if (handlerFailed || code == XML_ERROR_NO_MEMORY) {
                FreeParser();
                throw std::bad_alloc();
            }
            const XML_LChar* text = XML_ErrorString(code);
            lastError = "XML parse error at line: " +
                        std::to_string(static_cast<int>(XML_GetCurrentLineNumber(parser))) + "\n" +
                        (text ? text : "") + "\n";
            FreeParser();
            return false;
        }
        if (final)
            break;
    }
    FreeParser();
    return true;
}

bool XMLConfig::Load() {
    writing = false;
    if (application.empty()) {
        lastError = "No application registered.";
        return false;
    }
    FILE* in = platform::CrtFopen(fileName.c_str(), "r");
    if (!in) {
        lastError = "Error opening file: " + fileName;
        return false;
    }
    FileCloser closeIn{in};
    return ParseFile(in);
}

bool XMLConfig::Save() {
    writing = true;
    if (application.empty()) {
        lastError = "No application registered.";
        return false;
    }
    if (fileName.empty()) {
        lastError = "Error opening file for writing";
        return false;
    }
    // Cleared first so that the test below sees only what this open attempt set.
    errno = 0;
    FILE* in = platform::CrtFopen(fileName.c_str(), "r");
    if (!in) {
        // Only a file that is not there is written from scratch: one that exists
        // but cannot be read must not be replaced with what it would lose.
        if (errno != ENOENT && errno != ENOTDIR) {
            lastError = "Error opening file: " + fileName;
            return false;
        }
        return WriteNewFile();
    }
    FileCloser closeIn{in};
    return Rewrite(in);
}

// A unique file beside the configuration file, opened for writing as out.
bool XMLConfig::OpenTemporary(std::string& temp) {
    char name[MAX_PATH + 1];
    // With 0 as the number, Windows picks an unused name and also creates the empty file. That is
    // why the failure path below has to delete it.
    if (GetTempFileNameA(FolderOf(fileName).c_str(), "xml", 0, name) == 0) {
        lastError = "Error opening file for writing";
        return false;
    }
    temp = name;
    out = platform::CrtFopen(name, "w");
    if (!out) {
        DeleteFileA(name);
        temp.clear();
        lastError = "Error opening file for writing";
        return false;
    }
    writeFailed = false;
    lastWritten = '\0';
    return true;
}

// Closes out and moves the temporary file into place when every write got
// through; otherwise the temporary file goes and the old file stays.
bool XMLConfig::Commit(const std::string& temp) {
    bool ok = !writeFailed;
    // Output is buffered, so a full disk may show up only on the flush or the close; both results
    // count before the old file is replaced.
    if (fflush(out) != 0 || ferror(out))
        ok = false;
    if (fclose(out) != 0)
        ok = false;
    // Tells TemporaryGuard that the stream is closed and that the temporary file has been left to
    // this method.
    out = nullptr;
    if (!ok) {
        DeleteFileA(temp.c_str());
        lastError = "Error writing file: " + fileName;
        return false;
    }
    // Reached only after the stream is closed, since Windows will not normally move a file that
    // the C run-time still holds open.
    if (!MoveFileExA(temp.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp.c_str());
        lastError = "Error replacing file: " + fileName;
        return false;
    }
    return true;
}

namespace {
// Drops an unfinished temporary file (and its stream) when Save leaves early.
struct TemporaryGuard {
    // Both are references: a non-null out at scope exit means Commit did not run, as after a parse
    // error or an exception. The string must be declared before the guard so that it outlives it.
    FILE*& out;
    std::string& temp;
    ~TemporaryGuard() {
        if (out) {
            fclose(out);
            out = nullptr;
            if (!temp.empty())
                DeleteFileA(temp.c_str());
        }
    }
};
}  // namespace

bool XMLConfig::WriteNewFile() {
    std::string temp;
    if (!OpenTemporary(temp))
        return false;
    TemporaryGuard guard{out, temp};
    Write(kDeclaration);
    Write("<TCFF>\n");
    Write("\t<Application app=\"" + Escape(application) + "\">\n");
    Write("\t\t<Settings>\n");
    WriteVariables();
    Write("\t\t</Settings>\n\t</Application>\n</TCFF>");
    return Commit(temp);
}

bool XMLConfig::Rewrite(FILE*& in) {
    std::string temp;
    if (!OpenTemporary(temp))
        return false;
    TemporaryGuard guard{out, temp};
    // Written by hand because no handler passes on the old file's declaration.
    Write(kDeclaration);
    // With writing set, this call produces the rest of the new file: the handlers write to out
    // while the old file is read.
    if (!ParseFile(in))
        return false;
    fclose(in);  // closed before the new file takes its place
    in = nullptr;
    return Commit(temp);
}

void XMLConfig::Write(const std::string& text) {
    // Also protects text.back() below, which needs at least one character.
    if (text.empty())
        return;
    // The failure is only noted here and stays set until the next OpenTemporary; Commit acts on
    // it, so callers need not check each write.
    if (fwrite(text.data(), 1, text.size(), out) != text.size())
        writeFailed = true;
    lastWritten = text.back();
}

void XMLConfig::WriteVariables() {
    // Runs from the head, where Create puts new variables, so the newest comes first: A set before
    // B is written after it.
    for (ListItem* item = variables->head; item; item = item->next) {
        XMLVariable* v = static_cast<XMLVariable*>(item);
        std::string value;
        if (v->GetType() == XMLVariable::TypeInt)
            value = std::to_string(v->GetIntValue());
        else if (v->GetText())
            value = Escape(v->GetText());
        // Only the value is escaped, so a variable's name has to be a valid XML element name.
        Write("\t\t\t<" + v->GetName() + ">" + value + "</" + v->GetName() + ">\n");
    }
}

bool XMLConfig::IsThisApplication(const char* name, const char** attributes) const {
    if (!Is(name, "Application"))
        return false;
    // Expat passes names and values alternately, ended by a null name, hence the step of two.
    for (const char** a = attributes; a && a[0]; a += 2)
        if (Is(a[0], "app") && Is(a[1], application.c_str()))
            return true;
    return false;
}

// Expat is C: nothing may unwind through it, so a handler that runs out of
// memory stops the parser and ParseFile reports it once expat has returned.
void XMLConfig::StartHandler(void* self, const char* name, const char** attributes) {
    XMLConfig* c = static_cast<XMLConfig*>(self);
    try {
        c->OnStart(name, attributes);
    } catch (...) {
        c->handlerFailed = true;
        // XML_FALSE makes the stop final rather than a pause, so XML_Parse returns an error to
        // ParseFile.
        XML_StopParser(c->parser, XML_FALSE);
    }
}

void XMLConfig::EndHandler(void* self, const char* name) {
    XMLConfig* c = static_cast<XMLConfig*>(self);
    try {
        c->OnEnd(name);
    } catch (...) {
        c->handlerFailed = true;
        XML_StopParser(c->parser, XML_FALSE);
    }
}

void XMLConfig::TextHandler(void* self, const char* text, int length) {
    XMLConfig* c = static_cast<XMLConfig*>(self);
    try {
        // The text has no terminating zero, so the length is needed. The copy is made inside the
        // try because it can itself run out of memory.
        if (length > 0)
            c->OnText(std::string(text, static_cast<size_t>(length)));
    } catch (...) {
        c->handlerFailed = true;
        XML_StopParser(c->parser, XML_FALSE);
    }
}

void XMLConfig::OnStart(const char* name, const char** attributes) {
    // Counted before anything else, so an element has the same depth in OnStart and OnEnd: root 1,
    // Application 2, Settings 3 and a variable 4 in the usual layout.
    ++depth;
    if (writing) {
        RewriteStart(name, attributes);
        return;
    }
    if (!inApplication) {
        if (IsThisApplication(name, attributes)) {
            inApplication = true;
            applicationDepth = depth;
        }
    } else if (!inSettings) {
        if (Is(name, "Settings")) {
            inSettings = true;
            settingsDepth = depth;
        }
    } else {
        currentElement = name;
    }
}

void XMLConfig::OnEnd(const char* name) {
    if (writing) {
        RewriteEnd(name);
    } else if (inApplication) {
        if (depth == applicationDepth)
            inApplication = false;
        if (inSettings && depth == settingsDepth)
            inSettings = false;
        // Without this, the line breaks and tabs between one variable's end tag and the next start
        // tag would be added to the variable just read.
        currentElement.clear();
    }
    // Lowered last, because the comparisons above and in RewriteEnd need the depth of the element
    // that is closing.
    --depth;
}

void XMLConfig::OnText(const std::string& text) {
    if (writing) {
        // Expat delivers text already decoded, so it is escaped again on the way out. Text inside
        // the old Settings, indentation included, is dropped along with the old values.
        if (!inSettings)
            Write(Escape(text));
        return;
    }
    if (currentElement.empty() || !inApplication || !inSettings)
        return;
    XMLVariable* v = Find(currentElement);
    if (!v) {
        if (!acceptUnknown)
            return;
        v = Create(currentElement);
    }
    // Expat may deliver one element's text in several calls, for instance around an entity or at a
    // chunk border, so each piece is joined to what came before: a&amp;b can arrive as a, & and b.
    std::string joined;
    if (v->GetType() == XMLVariable::TypeString && v->GetText())
        joined = v->GetText();
    joined += text;
    if (!v->SetString(joined))
        throw std::bad_alloc();
}

void XMLConfig::RewriteStart(const char* name, const char** attributes) {
    if (inSettings) {
        // The old variables are dropped; the current ones go in their place once.
        if (!settingsWritten) {
            WriteVariables();
            settingsWritten = true;
        }
        return;
    }
    // The tag is rebuilt from the parsed name and attributes, so an element such as <a/> comes out
    // as <a></a>.
    std::string tag = std::string("<") + name;
    for (const char** a = attributes; a && a[0]; a += 2)
        tag += std::string(" ") + a[0] + "=\"" + Escape(a[1]) + "\"";
    tag += ">";
    Write(tag);
    if (!inApplication) {
        if (IsThisApplication(name, attributes)) {
            inApplication = true;
            applicationDepth = depth;
            sawApplication = true;
        }
    } else if (Is(name, "Settings")) {
        // A second Settings element of this application comes out empty: its
        // old values would otherwise be joined to the new ones when read.
        inSettings = true;
        settingsDepth = depth;
        // The old line break after the tag is dropped as Settings text, so a new one is written.
        Write("\n");
    }
}

void XMLConfig::RewriteEnd(const char* name) {
    // The depth is compared rather than the name, so an element inside Settings that is itself
    // called Settings does not end the block early.
    if (inSettings && depth == settingsDepth) {
        if (!settingsWritten) {  // an empty Settings element
            WriteVariables();
            settingsWritten = true;
        }
        // Cleared before the test further down, so the end tag of Settings itself is written while
        // those of the old variables are not.
        inSettings = false;
        Write("\t\t");
    }
    if (inApplication && depth == applicationDepth) {
        if (!settingsWritten) {  // this application had no Settings element
            // Avoids a blank line when the last output already ended one; after <Application
            // app="x"> with nothing inside, the last character is > and the break is added.
            if (lastWritten != '\n')
                Write("\n");
            Write("\t\t<Settings>\n");
            WriteVariables();
            Write("\t\t</Settings>\n\t");
            settingsWritten = true;
        }
        inApplication = false;
    }
    if (inSettings)
        return;
    // Depth 1 is the root's end tag, the last place where an element can still be added. A file
    // holding just <TCFF/> gets its Application block here, before </TCFF>.
    if (depth == 1 && !settingsWritten && !sawApplication) {
        // No element for this application: add one at the end of the root.
        if (lastWritten != '\n')
            Write("\n");
        Write("\t<Application app=\"" + Escape(application) + "\">\n");
        Write("\t\t<Settings>\n");
        WriteVariables();
        Write("\t\t</Settings>\n\t</Application>\n");
        settingsWritten = true;
    }
    Write(std::string("</") + name + ">");
}
