// A stand-in for the text renderer that logs each drawn line into the fake platform's call
// log as "text_draw(x,y,text,scale)" and measures every byte as one 5-pixel character (the
// embedded font's cell), so the menu's layout can be checked without pixels.
#pragma once
