#!/usr/bin/python3
"""Cases of lopeer.soffice_convert, the one way the tests run LibreOffice: a program stands in for
soffice on PATH and, as told by STANDIN (a word per run, in order), converts, dies as LibreOffice
did inside the emulated machine (a non-zero exit status, a line of output, a log in its profile), or writes
nothing and says it succeeded."""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lopeer  # noqa: E402

STANDIN = r'''#!/usr/bin/python3
import os, sys, time
args = sys.argv[1:]
profile = [a for a in args if a.startswith('-env:UserInstallation=file://')][0][len('-env:UserInstallation=file://'):]
target = args[args.index('--convert-to') + 1]
outdir = args[args.index('--outdir') + 1]
files = [a for a in args[args.index('--outdir') + 2:]]
state = os.environ['STANDIN_STATE']
with open(os.path.join(state, 'profiles'), 'a') as f:
    f.write('%s %s\n' % (profile, 'existed' if os.path.exists(profile) else 'new'))
os.makedirs(os.path.join(profile, 'user'))
plan = open(os.path.join(state, 'plan')).read().split()
n = len(open(os.path.join(state, 'profiles')).read().splitlines())
mode = plan[n - 1]
if mode == 'overlap':
    # Running: says so, then looks out for another run for a while.
    mine = os.path.join(state, 'running-%d' % n)
    open(mine, 'w').close()
    for _ in range(30):
        if [r for r in os.listdir(state) if r.startswith('running-') and r != os.path.basename(mine)]:
            print('two conversions at once')
            sys.exit(1)
        time.sleep(0.1)
    os.remove(mine)
    mode = 'ok'
if mode == 'die':
    print('Warning: failed to launch javaldx - java may not function correctly')
    with open(os.path.join(profile, 'user', 'GraphicsRenderTests.log'), 'w') as f:
        f.write('Graphics Backend used: svp\nPassed tests : 0\n')
    sys.exit(1)
if mode == 'ok':
    for src in files:
        out = os.path.join(outdir, os.path.splitext(os.path.basename(src))[0] + '.' + target)
        with open(out, 'w') as f:
            f.write('converted')
        print('convert %s -> %s using filter : x' % (src, out))
sys.exit(0)
'''


class SofficeConvert(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.bin = os.path.join(self.dir, 'bin')
        self.state = os.path.join(self.dir, 'state')
        self.out = os.path.join(self.dir, 'out')
        for d in (self.bin, self.state, self.out):
            os.makedirs(d)
        with open(os.path.join(self.bin, 'soffice'), 'w') as f:
            f.write(STANDIN)
        os.chmod(os.path.join(self.bin, 'soffice'), 0o755)
        self.env = dict(os.environ)
        # The lock file of this run's own, apart from real conversions on the machine.
        self.tempdir, tempfile.tempdir = tempfile.tempdir, self.dir
        os.environ['PATH'] = self.bin + os.pathsep + os.environ['PATH']
        os.environ['STANDIN_STATE'] = self.state
        self.src = os.path.join(self.dir, 'a.fodt')
        with open(self.src, 'w') as f:
            f.write(lopeer.flat_odf('fodt', 'Ann', []))

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.env)
        tempfile.tempdir = self.tempdir
        self.tmp.cleanup()

    def plan(self, *modes):
        with open(os.path.join(self.state, 'plan'), 'w') as f:
            f.write(' '.join(modes))

    def profiles(self):
        with open(os.path.join(self.state, 'profiles')) as f:
            return [line.split() for line in f.read().splitlines()]

    def test_converts_with_a_fresh_profile_each_time(self):
        self.plan('ok', 'ok')
        first = lopeer.soffice_convert('doc', [self.src], self.out)
        second = lopeer.soffice_convert('doc', [self.src], self.out)
        self.assertEqual(first, [os.path.join(self.out, 'a.doc')])
        self.assertEqual(second, first)
        (p1, s1), (p2, s2) = self.profiles()
        self.assertEqual((s1, s2), ('new', 'new'))
        self.assertNotEqual(p1, p2)
        self.assertFalse(os.path.exists(p1) or os.path.exists(p2), 'a profile was left behind')

    def test_a_death_is_reported_with_its_output_and_libreoffices_log(self):
        # Once more after the first death, the report on standard error; the second one raises.
        for plan, converted in ((('die', 'ok'), True), (('die', 'die', 'ok'), False)):
            with self.subTest(plan=plan):
                self.plan(*plan)
                open(os.path.join(self.state, 'profiles'), 'w').close()
                stderr = io.StringIO()
                with contextlib.redirect_stderr(stderr):
                    try:
                        made = lopeer.soffice_convert('doc', [self.src], self.out)
                        text = None
                    except RuntimeError as e:
                        made, text = None, str(e)
                self.assertEqual(len(self.profiles()), 2)
                self.assertEqual(made is not None, converted)
                self.assertIn('starting LibreOffice once more', stderr.getvalue())
                for report in (stderr.getvalue(),) + ((text,) if text else ()):
                    for part in ('exit status 1', 'wrote no a.doc', 'failed to launch javaldx',
                                 "LibreOffice's user/GraphicsRenderTests.log", 'Passed tests : 0'):
                        self.assertIn(part, report)

    def test_a_success_that_wrote_nothing_is_a_failure_even_over_an_old_output(self):
        with open(os.path.join(self.out, 'a.doc'), 'w') as f:
            f.write('from an earlier run')
        self.plan('silent')
        with self.assertRaises(RuntimeError) as raised:
            lopeer.soffice_convert('doc', [self.src], self.out)
        self.assertIn('exit status 0; wrote no a.doc', str(raised.exception))
        self.assertIn('LibreOffice left no log in its profile', str(raised.exception))
        self.assertEqual(len(self.profiles()), 1, 'a run that says it succeeded is not run again')

    def test_conversions_started_together_take_turns(self):
        # Each run watches for another for a few seconds: side by side, the second would see the first.
        self.plan('overlap', 'overlap', 'overlap')
        errors = []

        def one(i):
            try:
                lopeer.soffice_convert('doc', [self.src], os.path.join(self.out, str(i)))
            except RuntimeError as e:
                errors.append(str(e))
        for i in range(3):
            os.makedirs(os.path.join(self.out, str(i)))
        threads = [threading.Thread(target=one, args=(i,)) for i in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(self.profiles()), 3)

    def test_the_families_convert_one_after_another(self):
        self.plan('overlap', 'overlap', 'overlap')
        sources = []
        for kind in ('fodt', 'fods', 'fodp'):
            path = os.path.join(self.dir, 'b.' + kind)
            with open(path, 'w') as f:
                f.write(lopeer.flat_odf(kind, 'Ann', []))
            sources.append(path)
        made = lopeer.convert(sources, self.out)
        self.assertEqual([os.path.basename(p) for p in made], ['b.doc', 'b.xls', 'b.ppt'])


if __name__ == '__main__':
    unittest.main()
