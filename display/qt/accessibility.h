// What screen readers are told of two kinds of widget whose account Qt 6.4 gives with
// the focus where the keyboard is not: a tab bar's current tab says it is focused
// whenever it is current, and a work-area sub-window says it is focused while one of
// its controls is. A screen reader would then hear of two focused things at once. Here
// a tab is focused only while its bar has the keyboard, and a sub-window is a window
// (active, never focused itself); everything else stays as Qt tells it.
#pragma once

namespace qtd {

// Installs the accounts above for every QTabBar and QMdiSubWindow of the application;
// once, before their first account is asked for (later calls do nothing).
void install_accessibility();

}  // namespace qtd
