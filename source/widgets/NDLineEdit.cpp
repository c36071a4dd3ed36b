/*
 * Turns off the macOS focus frame while the field is constructed.
 */
#include "NDLineEdit.h"

NDLineEdit::NDLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setAttribute(Qt::WA_MacShowFocusRect, false);
}
