/*
 * Holds a value that is either an integer or a malloc'd string, with the type field deciding
 * whether there is text to free.
 */
#include "foundation/XMLVariable.h"

#include <cstdlib>
#include <cstring>

XMLVariable::XMLVariable() : type(TypeString), intValue(0), text(nullptr) {}

XMLVariable::~XMLVariable() {
    FreeText();
}

void XMLVariable::Visit() {}

void XMLVariable::FreeText() {
    if (type == TypeString) {
        free(text);
        text = nullptr;
    }
}

bool XMLVariable::SetString(const char* newText) {
    if (!newText)
        newText = "";
    // Copy first: the new text may be the old one.
    size_t n = strlen(newText);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy)
        memcpy(copy, newText, n + 1);
    // Must run before type changes, because it goes by the old type to decide about freeing.
    FreeText();
    type = TypeString;
    text = copy;
    return copy != nullptr;
}

void XMLVariable::SetInt(int value) {
    FreeText();
    type = TypeInt;
    intValue = value;
}
