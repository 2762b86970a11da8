#pragma once
// Routines shared by the files of the document maker (not exported).

#include "imaging/family/Mofmklib/mofdoc.h"

#include <filesystem>

// The companion folder of a document ("<name>.files").
std::filesystem::path mofFolderOf(const std::filesystem::path& doc);
// Reads or replaces (atomically) a document: 0 or a MOF_ERR_ code.
int mofReadDocument(const std::filesystem::path& doc, kv::mof::Document& out);
int mofWriteDocument(const std::filesystem::path& doc, const kv::mof::Document& d);
