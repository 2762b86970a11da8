// OL_Decode <mail copy> /<site version>: decodes the mail beside itself for the FTP client's
// mail registration (see oldecode.h).
#include "ftp/OL_Decode/oldecode.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string version = argc > 2 ? argv[2] : "";
    if (!version.empty() && version.front() == '/')
        version.erase(0, 1);
    return oldecode::decodeMail(argv[1], version);
}
