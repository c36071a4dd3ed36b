#include "NDProgramIcon.h"

#include "NDCustomizationManager.h"

QIcon NDProgramIcon()
{
    // The indices of "logo32x32.png", "logo40x40.png" and "logo80x80.png" in the brandable list.
    static const int kLogoSizes[] = {3, 2, 1};
    QIcon icon;
    for (const int index : kLogoSizes) icon.addFile(*NDCustomizationManager::GetImagePath(index));
    return icon;
}
