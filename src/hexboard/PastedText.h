#pragma once

#include <QString>

class QMimeData;

// The text that a paste or a drop of source puts into a field with room for `room` more
// characters: at most that many, with CR LF and a lone CR made LF when unixLineEnds is set, and
// never ending in the first half of a surrogate pair. Only the start of a long text is looked
// at, so a paste of any size costs the field no more than one that just fits. What the
// toolkit's clipboard costs to hand the text over is not in the field's hands.
QString PastedText(const QMimeData *source, int room, bool unixLineEnds);
