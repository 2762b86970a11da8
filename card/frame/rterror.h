#pragma once
// A run-time failure of the card program with its error number (the numbers of the forms
// runtime: 5 invalid argument, 6 overflow, 7 out of memory, 9 subscript out of range, 13 type
// mismatch, 53 file not found, ...). Procedures catch it in their own handler and report the
// number; it never leaves the program.

#include <stdexcept>
#include <string>

namespace kpcard {

inline constexpr int kErrInvalidCall = 5;
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrOutOfMemory = 7;
inline constexpr int kErrSubscript = 9;
inline constexpr int kErrTypeMismatch = 13;
inline constexpr int kErrBadFileName = 52;
inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrIo = 57;
inline constexpr int kErrFileExists = 58;
inline constexpr int kErrDiskFull = 61;
inline constexpr int kErrPermission = 70;
inline constexpr int kErrPathAccess = 75;
inline constexpr int kErrPathNotFound = 76;

class RuntimeError : public std::runtime_error {
public:
    RuntimeError(int number, const std::string& what) : std::runtime_error(what), m_number(number) {}
    int number() const { return m_number; }

private:
    int m_number;
};

// The run-time error number of a failed system call.
int runtimeErrorFromErrno(int err);

} // namespace kpcard
