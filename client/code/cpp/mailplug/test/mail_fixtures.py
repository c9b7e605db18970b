#!/usr/bin/python3
"""Attachments of the mail add-in's tests, written by LibreOffice as a sender's office suite would:

  mail_fixtures.py <dir>

writes <dir>/Report.doc, a Word 97 document with an author and one paragraph, and beside it
<dir>/Report.doc.lastsaved, its last-save time as olefile reads it ("YYYY-MM-DDTHH:MM:SS", the
file time as stored, UTC), which the tests compare the add-in's time stamps with. The tests make
the tracked, straggler and damaged variants from it with the system's own metadata code, as the
add-ins would have tracked it.
"""
import os
import sys

import olefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../Common/test/peers'))
import lopeer  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    source = os.path.join(out, 'Report.fodt')
    with open(source, 'w', encoding='utf-8') as f:
        f.write(lopeer.flat_odf('fodt', 'Ann Sender', [], modified='2026-03-02T10:20:30'))
    lopeer.convert([source], out)
    doc = os.path.join(out, 'Report.doc')
    with olefile.OleFileIO(doc) as ole:
        saved = ole.get_metadata().last_saved_time
    if saved is None:
        sys.exit('Report.doc has no last-save time')
    with open(doc + '.lastsaved', 'w', encoding='ascii') as f:
        f.write(saved.strftime('%Y-%m-%dT%H:%M:%S'))
    print('wrote', doc, 'last saved', saved)


if __name__ == '__main__':
    main()
