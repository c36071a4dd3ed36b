#pragma once
// Shared by the contact and contacts-model tests: the English catalogue of the status texts
// installed for a test's length, and the messages of captured log records without the thread
// name the desktop log appends.

#include <QTranslator>
#include <string>
#include <vector>

#include "NDTestSupport.h"

class NDTestContactCatalogue
{
public:
    // Loads and installs the catalogue; Loaded() tells whether that worked.
    NDTestContactCatalogue();
    ~NDTestContactCatalogue();
    NDTestContactCatalogue(const NDTestContactCatalogue&) = delete;
    NDTestContactCatalogue& operator=(const NDTestContactCatalogue&) = delete;

    bool Loaded() const { return loaded_; }

private:
    QTranslator translator_;
    bool loaded_ = false;
};

// The "AppGui" messages at the level, in order, each cut before its tab.
std::vector<std::string> NDTestLogMessages(const NDTestLogCapture& capture, uint32_t level);
