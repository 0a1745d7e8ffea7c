// The shell's style sheet (toast, About window), installed once on the default display.
#pragma once

namespace ShellStyle {
void install();
}
