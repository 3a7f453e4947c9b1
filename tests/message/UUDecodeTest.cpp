#include <gtest/gtest.h>

#include <string>

#include "message/IMAPAttachment.h"

TEST(UUDecodeBlock, DecodesUuAndXxBlocks) {
    std::string all;
    for (int i = 0; i < 60; ++i)
        all += static_cast<char>(i);
    struct Case {
        std::string text;
        int result;
        std::string bytes;
    } cases[] = {
        {"begin 644 cat.txt\n#0V%T\n`\nend\n", 1, "Cat"},
        {"preamble\r\nbegin 600 a.bin\r\n"
         "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL\r\n"
         "/+2XO,#$R,S0U-C<X.3H[\r\n`\r\nend\r\n",
         1, all},
        // Blanks for zero bits and a count that ends the data.
        {"begin 644 h\n-2&5L;&\\L('=O<FQD(0  \n \nend\n", 1, "Hello, world!"},
        {"begin 644 h.xx\nBG4JgP4wg65RjQalY6E++\n+\nend\n", 1, "Hello, world!"},
        {"", 0, ""},
        {"no block here\n", 0, ""},
        {"begin 644 x\n#0V%T\n", 0, ""},          // no end
        {"begin x\n#0V%T\nend\n", 0, ""},         // no mode digits
        {"begin 644 \n#0V%T\nend\n", 0, ""},      // no file name
        {"begin 644 x\n#0v %T\nend\n", 0, ""},    // lower case and blanks
        {"begin 644 x\n#0V\x01T\nend\n", 0, ""},  // a character out of range
        {"begin 644 x\nM0V%T\nend\n", 0, ""},     // a line shorter than its count
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(UUDecodeBlock(c.text, out), c.result) << c.text;
        EXPECT_TRUE(!c.result || out == c.bytes) << c.text;
    }
}
