// One named setting of an XMLConfig: an integer or a string.
#pragma once

#include <string>

#include "foundation/List.h"

class XMLVariable : public ListItem {
  public:
    enum { TypeInt = 1, TypeString = 2 };

    // Empty name, a string variable without text.
    XMLVariable();
    ~XMLVariable() override;
    void Visit() override;

    // Stores a copy of text (null taken as empty); false when the copy cannot be
    // had, which leaves a string variable without text.
    bool SetString(const char* text);
    bool SetString(const std::string& text) { return SetString(text.c_str()); }
    void SetInt(int value);

    int GetType() const { return type; }
    // The value of an integer variable.
    int GetIntValue() const { return intValue; }
    // The text of a string variable; null when it has none.
    const char* GetText() const { return type == TypeString ? text : nullptr; }

  private:
    void FreeText();

    int type;
    int intValue;
    char* text;  // malloc'd, owned
};
