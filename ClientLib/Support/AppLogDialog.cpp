#include "AppLogDialog.h"

#include "RuxLogDialog.h"

namespace
{
void* Construct(const char* title, RuxLogListener* listener, RuxAllocator* allocator)
{
    void* memory = RuxAllocatorAllocate(allocator, sizeof(RuxLogDialog));
    if (memory == nullptr)
        return nullptr;
    auto* dialog = static_cast<RuxLogDialog*>(memory);
    if (RuxLogDialogConstruct(dialog, title, listener, allocator) == nullptr)
    {
        RuxAllocatorDeallocate(allocator, memory, sizeof(RuxLogDialog));
        return nullptr;
    }
    return dialog;
}

void Show(void* dialog)
{
    RuxLogDialogShow(static_cast<RuxLogDialog*>(dialog));
}

void Destruct(void* dialog)
{
    auto* d = static_cast<RuxLogDialog*>(dialog);
    RuxAllocator* allocator = d->allocator;
    RuxLogDialogDestruct(d);
    RuxAllocatorDeallocate(allocator, d, sizeof(RuxLogDialog));
}

const AppLogDialogOps kOps = {Construct, Show, Destruct};
}  // namespace

const AppLogDialogOps* AppLogDialogGetOps()
{
    return &kOps;
}

void AppLogDialogRegister()
{
    AppLogSettingsSetDialogOps_(&kOps);
}
