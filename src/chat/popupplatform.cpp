#include "popupplatform.h"

PopupPlatform::~PopupPlatform() = default;
