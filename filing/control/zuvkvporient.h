#pragma once
// The walk over a KVP container's block chain that turns pages by changing the quarter-turn code
// in each page's image head: outside input, kept in a small library of its own so that its corpus
// test and fuzz target link nothing else.

#include <string>
#include <vector>

namespace zuvctl {

// Turns the pages of the container held in `data` (a 128-byte header, then the chain of blocks:
// status byte (0 live, 0xF0 deleted), 32-bit length counted from the head, 16-bit page number,
// kind byte (1 the page's image, 2 its annotations), and in an image block the rest of the
// 120-byte image head, whose byte 82 from the block's start is the quarter-turn code 0..3) by
// `angle` hundredths of a degree (9000, 18000, 27000; any other angle changes nothing). `page` 0
// turns every live image block, else only the first live image block of that page number. A code
// above 3 stays as it is; blocks of other kinds are never touched.
// The whole chain is checked first: a block shorter than its head or running past the data
// refuses the walk (-1, `data` untouched); bytes after the last block that cannot hold a block
// head end the walk. Returns the number of codes changed.
int zuv_TurnKvpOrientation(std::string& data, int angle, int page);

// Turns the pages as `zuv_TurnKvpOrientation` does, and with every page whose code changes the
// annotation objects of that page's live annotation blocks (kind 2, the same page number), which
// lie on the page as it is shown: they are turned the way the image-file server's page object
// turns the objects of a page it turns (a right turn adds 1 to the code and turns the shown page a
// quarter clockwise). Rectangles of every record and the points of line records (types 8 and 16)
// are turned in place; every other byte stays (a text keeps its letters and font; its record has
// no place for a text angle). The shown size before the turn comes from the page's size record
// (stored width and height, exchanged for codes 1 and 3); the first image block of a page number
// is the page's. In each block the records are walked from the first while they are whole and of
// a type whose length is known (1, 2, 4, 8, 16), as the page object reads them.
// Refused (-1, `data` untouched) as the plain walk is, and also when a page to be turned carries
// annotation records but its size record cannot be read. Returns the number of codes changed.
int zuv_TurnKvpPages(std::string& data, int angle, int page);

// The quarter-turn code of page `page` (from 1) as the same walk finds it: the code of the first
// live image block of that page number long enough for an image head. -1 when the chain is refused or
// holds no such block. The code may be above 3 (the walk leaves such codes alone).
int zuv_KvpPageOrientation(const std::string& data, int page);

// The resolution (dots per inch) in the image head of page `page`, from the same block; -1 as above.
int zuv_KvpPageResolution(const std::string& data, int page);

// The live annotation blocks (kind 2) of page `page`, each whole from its head, in the order of the
// chain; none when the chain is refused or the page has none.
std::vector<std::string> zuv_KvpPageAnnotationBlocks(const std::string& data, int page);

// The colour kind of page `page` (the image head's byte 75, after the quarter-turn code: 0 and 1
// two-colour pages, 1 when a set bit is black) from the same block; -1 as above.
int zuv_KvpPageColourKind(const std::string& data, int page);

} // namespace zuvctl
