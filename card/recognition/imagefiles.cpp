/*
 * Builds image file names and paths as plain strings: the full path joins the database folder,
 * taken from CardDbPath at each call, with the name for the side.
 */
#include "card/recognition/imagefiles.h"

#include "card/frame/kankyou.h"

std::string GetImageFileNameFB(int32_t cardId, int16_t side)
{
    const std::string face = GetImageFileName(cardId);
    return side == 1 ? GetBackFileName(face) : face;
}

std::string GetDbFolder()
{
    const std::size_t slash = CardDbPath.rfind('/');
    return slash == std::string::npos ? std::string() : CardDbPath.substr(0, slash + 1);
}

std::string GetImageFullPathFB(int32_t cardId, int16_t side)
{
    return GetDbFolder() + GetImageFileNameFB(cardId, side);
}
