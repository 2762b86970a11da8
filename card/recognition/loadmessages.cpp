/*
 * Turns a result code into a message number and an error number by a fixed table, shows that
 * message and returns its number; results that need no message return 0 before anything is shown.
 */
#include "card/recognition/loadmessages.h"

#include "card/frame/errmsg.h"

int16_t ScanKvpErrMsg(int16_t result)
{
    // Codes outside the table keep this pair and so are reported as 1002 with error 10.
    int16_t number = 1002, error = 10;
    switch (result) {
    case 0:
    case 1: return 0;
    case -1: number = 1001, error = 2; break;
    case -15: number = 1006, error = 1; break;
    case -31: number = 1202, error = 3; break;
    case -32: number = 1204, error = 4; break;
    case -33: number = 1205, error = 5; break;
    case -34: number = 1201, error = 6; break;
    case -35: number = 1203, error = 7; break;
    case -36: number = 1201, error = 8; break;
    case -37: number = 1206, error = 9; break;
    default: break;
    }
    ErrMsg_Show(number, error, "vbfScanKvp");
    return number;
}

int16_t ImageLoadCheckErrMsg(int16_t result)
{
    int16_t number = 1002, error = 10;
    switch (result) {
    case 0:
    case 1:
    case 12: return 0;
    case -1: number = 1001, error = 1; break;
    // One message serves three codes, told apart by the error number: -3 gives 1207 with error 3.
    case -2:
    case -3:
    case -4: number = 1207, error = int16_t(-result); break;
    case -5: number = 1210, error = 5; break;
    case -6: number = 1208, error = 6; break;
    case -7: number = 1211, error = 7; break;
    case -9: number = 1209, error = 8; break;
    case -11:
    case -12:
    case 11: number = 1004, error = 9; break;
    default: break;
    }
    ErrMsg_Show(number, error, "ImageLoadCheck");
    return number;
}
