#pragma once

// An exclusive hold on a directory for as long as this process lives. Two
// runs in one directory would share its pipe and mix their streams; the
// kernel drops the hold however the process ends, so nothing is left behind.
class DirectoryLock {
public:
    explicit DirectoryLock(const char *path);
    ~DirectoryLock();

    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

private:
    int fd;
};
