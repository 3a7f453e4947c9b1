// The XML configuration store: the named integer and string settings of one
// application, read from and written to an XML file
//   <Root><Application app="name"><Settings><Name>value</Name>...
// Names compare without regard to (ASCII) case.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/XMLVariable.h"

struct XML_ParserStruct;

class XMLConfig {
  public:
    XMLConfig();
    explicit XMLConfig(const std::string& application);
    XMLConfig(const std::string& application, const std::string& fileName);
    ~XMLConfig();

    void SetApplication(const std::string& name) { application = name; }
    void SetFileName(const std::string& name) { fileName = name; }
    std::string GetFileName() const { return fileName; }
    // When set, loading makes a string variable of every element met inside
    // Settings; otherwise only variables already present are read.
    void SetAcceptUnknown() { acceptUnknown = true; }
    void ClearAcceptUnknown() { acceptUnknown = false; }
    bool GetAcceptUnknown() const { return acceptUnknown; }

    // Set the variable, creating it at the head of the list when absent. An
    // allocation failure throws std::bad_alloc.
    void SetString(const std::string& name, const std::string& text);
    void SetInt(const std::string& name, int value);
    void AddString(const std::string& name) { SetString(name, ""); }
    void AddInt(const std::string& name) { SetInt(name, 0); }
    bool DeleteVariable(const std::string& name);
    // Empty / 0 with lastError set when there is no such variable.
    std::string GetString(const std::string& name);
    int GetInt(const std::string& name);
    void VisitVariables();

    // Adds what the file holds for this application to the variables. False
    // with lastError on failure; variables read so far stay.
    bool Load();
    bool LoadFile(const std::string& name);
    // Writes the file from scratch, or rewrites it keeping everything outside
    // this application's Settings. The file is replaced only when the whole new
    // one was written; otherwise it stays as it was and the result is false.
    bool Save();
    bool SaveFile(const std::string& name);

    std::string GetLastErrorText() const { return lastError; }

  private:
    XMLConfig(const XMLConfig&) = delete;
    XMLConfig& operator=(const XMLConfig&) = delete;

    XMLVariable* Find(const std::string& name) const;
    XMLVariable* Create(const std::string& name);

    bool ParseFile(FILE* in);
    void FreeParser();
    bool WriteNewFile();
    bool Rewrite(FILE*& in);
    bool OpenTemporary(std::string& temp);
    bool Commit(const std::string& temp);
    void Write(const std::string& text);
    void WriteVariables();
    bool IsThisApplication(const char* name, const char** attributes) const;

    static void StartHandler(void* self, const char* name, const char** attributes);
    static void EndHandler(void* self, const char* name);
    static void TextHandler(void* self, const char* text, int length);
    void OnStart(const char* name, const char** attributes);
    void OnEnd(const char* name);
    void OnText(const std::string& text);
    void RewriteStart(const char* name, const char** attributes);
    void RewriteEnd(const char* name);

    List* variables;
    std::string application;
    bool acceptUnknown;
    bool settingsWritten;
    bool inApplication;
    bool inSettings;
    bool writing;
    std::string fileName;
    std::string lastError;
    std::string currentElement;
    XML_ParserStruct* parser;
    FILE* out;

    // Parse bookkeeping: element depth (root 1) and where the Application and
    // Settings elements being read began, so only their own end tags close them.
    int depth;
    int applicationDepth;
    int settingsDepth;
    bool sawApplication;
    bool handlerFailed;  // a handler ran out of memory and stopped the parser
    bool writeFailed;
    char lastWritten;
};
