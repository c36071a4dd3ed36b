#pragma once
#include <QWidget>

#include "NDSampleButton.h"
#include "ui_NDSampleWindow.h"
