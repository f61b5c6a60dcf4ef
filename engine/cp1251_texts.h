// Russian words of the engine's lines, in Windows-1251 (the window decodes
// engine text with that code page). Each constant's text is in its comment.
#pragma once

namespace cp1251 {

// "Версия ПО: "
constexpr char kVersionText[] =
    "\xc2"
    "\xe5"
    "\xf0"
    "\xf1"
    "\xe8"
    "\xff"
    " "
    "\xcf"
    "\xce"
    ":"
    " ";
// "Слот "
constexpr char kSlotText[] =
    "\xd1"
    "\xeb"
    "\xee"
    "\xf2"
    " ";
// " в. "
constexpr char kModuleVersionText[] =
    " "
    "\xe2"
    "."
    " ";
// ", в.доп. "
constexpr char kModuleExtraText[] =
    ","
    " "
    "\xe2"
    "."
    "\xe4"
    "\xee"
    "\xef"
    "."
    " ";
// ", блд. "
constexpr char kModuleBuildText[] =
    ","
    " "
    "\xe1"
    "\xeb"
    "\xe4"
    "."
    " ";
// "ДЛ52"
constexpr char kTypeDl52[] =
    "\xc4"
    "\xcb"
    "5"
    "2";
// "ДЛ7"
constexpr char kTypeDl7[] =
    "\xc4"
    "\xcb"
    "7";
// "ДЛП"
constexpr char kTypeDlp[] =
    "\xc4"
    "\xcb"
    "\xcf";
// "ДЛС"
constexpr char kTypeDls[] =
    "\xc4"
    "\xcb"
    "\xd1";

}  // namespace cp1251
