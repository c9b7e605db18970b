#!/usr/bin/python3
"""Attachments of the mail add-in's tests, written by LibreOffice as a sender's office suite would:

  mail_fixtures.py <dir>

writes <dir>/Report.doc, a Word 97 document with an author and one paragraph. The tests make the
tracked, straggler and damaged variants from it with the system's own metadata code, as the add-ins
would have tracked it.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../Common/test/peers'))
import lopeer  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    source = os.path.join(out, 'Report.fodt')
    with open(source, 'w', encoding='utf-8') as f:
        f.write(lopeer.flat_odf('fodt', 'Ann Sender', [], modified='2026-03-02T10:20:30'))
    lopeer.convert([source], out)
    print('wrote', os.path.join(out, 'Report.doc'))


if __name__ == '__main__':
    main()
