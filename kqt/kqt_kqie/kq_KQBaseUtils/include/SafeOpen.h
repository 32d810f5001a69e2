// Opening the native modules' own log files. They are written as root, often in
// a folder that another user may own (the current folder), so a link planted
// under a log's name must never redirect the write, and no log descriptor may
// leak into the commands the modules run.
#pragma once

#include <cstdio>
#include <string>

// Opens (creating with mode 0644) a regular file for writing, appending or
// truncating: never through a symbolic link, never a device, FIFO or folder,
// close-on-exec. The descriptor, or -1 with errno set (ELOOP for a link,
// EINVAL for a file that is not regular, EMLINK for one with more than one
// name).
int kq_open_log(const std::string& path, bool append);

// The same as a stdio stream ("a" or "w"); nullptr with errno set.
FILE* kq_fopen_log(const std::string& path, bool append);
