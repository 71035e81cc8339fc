// DATA_INPUT, the centre-point dialog, as data: template 101 with its
// control ids.
#pragma once

#include "platform/dialog_template.h"
#include "platform/platform.h"

namespace veldan {

inline constexpr int dataInputTemplateNumber = 101;

inline constexpr int okButtonId = 1;
inline constexpr int cancelButtonId = 2;
inline constexpr int lonDegreesId = 1000;
inline constexpr int lonHemisphereId = 1001;
inline constexpr int lonMinutesId = 1002;
inline constexpr int latDegreesId = 1003;
inline constexpr int latHemisphereId = 1026;
inline constexpr int latMinutesId = 1004;
inline constexpr int lengthId = 1033;
inline constexpr int versionLabelId = 1005;

const DialogTemplate& dataInputTemplate();

// Makes dialogInit(101) find DATA_INPUT.
void registerDataInputTemplate(Platform& platform);

}  // namespace veldan
