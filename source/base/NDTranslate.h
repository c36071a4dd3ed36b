#pragma once
// The translation call of the generated forms: every form text is looked up in the context
// "QTND", the one context of the program's catalogues, whatever form it comes from.

#include <QString>

QString NDTranslate(const char* text, const char* disambiguation = nullptr, int n = -1);
