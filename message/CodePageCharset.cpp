/*
 * Maps a Windows code page number to a MIME charset name by scanning a fixed table. An unlisted
 * number gives an empty string, which callers have to handle.
 */
#include "message/CodePageCharset.h"

namespace {

struct Row {
    unsigned codePage;
    const char* charset;
};

// Each number occurs once, so the order of the rows does not affect the result. A new row needs a
// number not yet listed, because the first match wins: 28591 gives "iso-8859-1".
const Row kRows[] = {
    {437, "ibm437"},        {850, "ibm850"},         {852, "ibm852"},
    {866, "cp866"},         {874, "windows-874"},    {932, "shift_jis"},
    {936, "gb2312"},        {949, "ks_c_5601-1987"}, {950, "big5"},
    {1250, "windows-1250"}, {1251, "windows-1251"},  {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"},  {1255, "windows-1255"},
    {1256, "windows-1256"}, {1257, "windows-1257"},  {1258, "windows-1258"},
    {20127, "us-ascii"},    {20866, "koi8-r"},       {21866, "koi8-u"},
    {28591, "iso-8859-1"},  {28592, "iso-8859-2"},   {28593, "iso-8859-3"},
    {28594, "iso-8859-4"},  {28595, "iso-8859-5"},   {28596, "iso-8859-6"},
    {28597, "iso-8859-7"},  {28598, "iso-8859-8"},   {28599, "iso-8859-9"},
    {28603, "iso-8859-13"}, {28605, "iso-8859-15"},  {38598, "iso-8859-8-i"},
    {50220, "iso-2022-jp"}, {50225, "iso-2022-kr"},  {51932, "euc-jp"},
    {51936, "euc-cn"},      {51949, "euc-kr"},       {52936, "hz-gb-2312"},
    {54936, "gb18030"},     {65000, "utf-7"},        {65001, "utf-8"},
};

}  // namespace

std::string CodePageCharset(unsigned codePage) {
    for (const Row& row : kRows)
        if (row.codePage == codePage)
            return row.charset;
    return "";
}
