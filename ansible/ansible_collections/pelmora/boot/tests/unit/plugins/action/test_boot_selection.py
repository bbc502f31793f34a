# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import stat

import pytest

from ansible_collections.pelmora.boot.plugins.action import boot_selection
from ansible_collections.pelmora.boot.tests.unit.plugins.action.fakes import SAMPLE, SECTORS, returned, shown

DEVICE = '/dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456'
LINUX = dict(code=dict(old=2, new=255), meaning=dict(old='entry', new='identity'),
             identity=dict(old=u'Windows 98 SE', new=u'Linux'))
LINUX_CHANGES = [dict(offset=939, old=87, new=76), dict(offset=964, old=2, new=255)]
LINUX_AFTER = dict(SAMPLE, code=255, meaning='identity', identity=u'Linux', identity_field=u'Linux')
WRITTEN = SECTORS[:939] + b'L' + SECTORS[940:]


@pytest.fixture
def args(host):
    def make(**options):
        return dict(dict(pelmora=host.pelmora, pelmora_show=host.show, device=DEVICE), **options)
    return make


def writes(host, after, sectors=WRITTEN, rc=0, out='\n', err=''):
    """The answers of a run that writes Linux: the preview, the save, pelmora and the read-back."""
    host.answer(0, shown(SAMPLE, LINUX, LINUX_CHANGES))
    host.answer(0, shown(SAMPLE, LINUX, LINUX_CHANGES))
    host.answer(rc, out, err)
    host.answer(0, after, sectors=sectors)


def saved_name(call, words):
    """The --save FILE of a call of pelmora-show's, after checking its words."""
    assert call.program == 'pelmora-show' and call.args[:2] == [b'--json', b'--save']
    assert call.args[3:] == ([] if words is None else [b'--', words])
    return call.args[2].decode()


def test_real_run_previews_saves_writes_with_noreboot_and_reads_back(host, run_action, args):
    writes(host, shown(LINUX_AFTER, {}, ()))
    failed, result, calls = run_action(boot_selection, args(identity='Linux'))
    assert not failed and result['changed'] is True
    assert [call.program for call in calls] == ['pelmora-show', 'pelmora-show', 'pelmora', 'pelmora-show']
    for call in (calls[0], calls[1], calls[3]):
        saved_name(call, b'Linux/noreboot')
    assert calls[2].args == [b'Linux/noreboot']
    assert result['selection'] == returned(LINUX_AFTER, DEVICE)
    assert result['previous'] == returned(SAMPLE, DEVICE)
    assert result['command_line'] == 'Linux/noreboot' and result['device'] == DEVICE
    assert 'backup_file' not in result and 'diff' not in result
    for call in calls:
        assert call.drive_map == b'80=disk\n' and call.link == DEVICE
        assert os.path.dirname(call.cwd) == host.tmp


@pytest.mark.parametrize('options, words', [
    (dict(entry=3), b'3/noreboot'),
    (dict(entry=3, image='backup.cfg'), b'3/ims=backup.cfg/noreboot'),
    (dict(keyword='shutdown', program='tool.exe'), b'/Shutdown/run=tool.exe/noreboot'),
    (dict(identity=u'Main syst\u00e8me', image='$HOME/~x'), b'Main syst\xc3\xa8me/ims=$HOME/~x/noreboot'),
    (dict(identity=u"a'b\"c`d\\e $(id)\n", image='%s%n'), b"a'b\"c`d\\e $(id)\n/ims=%s%n/noreboot"),
    (dict(selection=dict(code=255, identity=u'Syst\u00c3\u00a8me', file_name=u'tool.exe', meaning='identity')),
     b'Syst\xc3\xa8me/run=tool.exe/noreboot'),
    (dict(selection=dict(code=254, identity=u'Linux', file_name=u'')), b'/Next/noreboot'),
    (dict(selection=dict(code=253, identity=u'Linux', file_name=None)), b'/Shutdown/noreboot'),
    (dict(selection=dict(code=252, identity=u'Linux', file_name=u'x.y')), b'/None/run=x.y/noreboot'),
    (dict(selection=dict(code=2, identity=u'Windows 98 SE', file_name=u'backup')), b'2/run=backup/noreboot'),
])
def test_the_words_reach_pelmora_show_as_one_argument(host, run_action, args, options, words):
    host.answer(4, shown(SAMPLE, dict(code=dict(old=2, new=3)), [dict(offset=964, old=2, new=3)], exit_code=4,
                         message='EMBRL parm string is too small!\n'))
    failed, result, calls = run_action(boot_selection, args(**options))
    assert failed and result['exit_code'] == 4 and result['msg'] == 'EMBRL parm string is too small!'
    assert len(calls) == 1
    saved_name(calls[0], words)


def test_chdir_runs_in_that_directory_with_its_drive_map(host, run_action, tmp_path):
    place = tmp_path / 'place'
    place.mkdir()
    host.answer(0, shown(SAMPLE, {}, ()))
    failed, result, calls = run_action(boot_selection, dict(pelmora=host.pelmora, pelmora_show=host.show,
                                                            chdir=str(place), entry=2))
    assert not failed and not result['changed']
    assert calls[0].cwd == str(place) and calls[0].drive_map is None
    assert result['selection']['device'] == 'disk' and 'device' not in result


def test_nothing_to_change_runs_no_pelmora_and_makes_no_backup(host, run_action, args, tmp_path):
    backups = tmp_path / 'backups'
    host.answer(0, shown(SAMPLE, {}, ()))
    failed, result, calls = run_action(boot_selection, args(entry=2, backup=True, backup_dir=str(backups)),
                                       diff=True)
    assert not failed and not result['changed'] and len(calls) == 1
    assert result['selection'] == result['previous'] == returned(SAMPLE, DEVICE)
    assert result['diff']['before'] == result['diff']['after']
    assert not backups.exists()


def test_check_mode_only_previews(host, run_action, args, tmp_path):
    backups = tmp_path / 'backups'
    host.answer(0, shown(SAMPLE, LINUX, LINUX_CHANGES))
    failed, result, calls = run_action(boot_selection, args(identity='Linux', backup=True, backup_dir=str(backups)),
                                       check_mode=True, diff=True)
    assert not failed and result['changed'] and len(calls) == 1
    assert result['selection'] == returned(LINUX_AFTER, DEVICE)
    assert result['diff'] == dict(
        before_header=DEVICE + ' (boot selection before)', after_header=DEVICE + ' (boot selection after)',
        before='code: 2\nmeaning: entry\nidentity: "Windows 98 SE"\nfile name: ""\n',
        after='code: 255\nmeaning: identity\nidentity: "Linux"\nfile name: ""\n')
    assert not backups.exists()


def test_backup_is_saved_by_pelmora_show_before_the_write(host, run_action, args, tmp_path):
    backups = tmp_path / 'new' / 'backups'
    # pelmora-show tells what it saved; that is no part of the stored state.
    host.answer(0, shown(dict(SAMPLE, saved=dict(file='/tmp/x/seen.bin', bytes=32256)), LINUX, LINUX_CHANGES))
    host.answer(0, shown(dict(SAMPLE, saved=dict(file='/b/backup.bin', bytes=32256)), LINUX, LINUX_CHANGES))
    host.answer(0, '\n')
    host.answer(0, shown(dict(LINUX_AFTER, saved=dict(file='/tmp/x/now.bin', bytes=32256)), {}, ()), sectors=WRITTEN)
    failed, result, calls = run_action(boot_selection, args(identity='Linux', backup=True, backup_dir=str(backups)))
    assert not failed and result['changed']
    name = result['backup_file']
    assert os.path.dirname(name) == str(backups) and os.path.basename(name).startswith('sectors-0-62-')
    assert saved_name(calls[1], b'Linux/noreboot') == name
    with open(name, 'rb') as backup:
        assert backup.read() == SECTORS
    assert result['previous'] == returned(SAMPLE, DEVICE) and result['selection'] == returned(LINUX_AFTER, DEVICE)
    for part in (backups, backups.parent):
        assert stat.S_IMODE(os.stat(str(part)).st_mode) == 0o700


def test_records_that_change_before_the_backup_stop_the_write(host, run_action, args, tmp_path):
    host.answer(0, shown(SAMPLE, LINUX, LINUX_CHANGES))
    host.answer(0, shown(SAMPLE, LINUX, LINUX_CHANGES), sectors=WRITTEN)
    failed, result, calls = run_action(boot_selection, args(identity='Linux', backup=True, backup_dir=str(tmp_path)))
    assert failed and 'nothing was written' in result['msg'] and len(calls) == 2
    assert result['changed'] is False and os.path.exists(result['backup_file'])


@pytest.mark.parametrize('options, words', [
    (dict(entry=0), 'entry must be a number from 1 to 255, not 0'),
    (dict(entry=256), 'entry must be a number from 1 to 255, not 256'),
    (dict(identity=''), 'identity is empty'),
    (dict(identity='a\0b'), 'identity holds a zero byte'),
    (dict(selection=dict(code=0, identity=u'', file_name=u'')), 'selection.code is 0 (nothing stored)'),
    (dict(selection=dict(identity=u'Linux')), 'selection.code must be a number from 1 to 255, not None'),
    (dict(selection=dict(code=2, file_name=u'p' * 64)), 'selection.file_name "%s" is 64 bytes long' % ('p' * 64)),
    (dict(selection=dict(code=255, identity=u'\u20ac')), 'selection.identity holds a character above U+00FF'),
])
def test_refusals_before_anything_runs(host, run_action, args, options, words):
    failed, result, calls = run_action(boot_selection, args(**options))
    assert failed and result['msg'].startswith('refused: ') and words in result['msg'] and calls == []


@pytest.mark.parametrize('options, fields, restart, reason', [
    (dict(identity='Linux'), LINUX, True, 'would restart the machine'),
    (dict(identity='Linux'), dict(LINUX, identity=dict(old=u'Windows 98 SE', new=u'Linu')), False,
     'keep only the first 4 bytes of the identity "Linux", "Linu"'),
    (dict(identity='Linux'), dict(LINUX, code=dict(old=2, new=254), meaning=dict(old='entry', new='next')), False,
     'would read "Linux/noreboot" as the code 254 (next), not 255'),
    (dict(identity='Linux'), dict(LINUX, file_name=dict(old=u'', new=u'x')), False, 'the file name "x", not ""'),
    (dict(identity='2000'), dict(code=dict(old=2, new=208)), False, 'as the code 208 (entry), not 255'),
    (dict(identity='x' * 26), dict(LINUX, identity=dict(old=u'', new=u'x' * 25)), False,
     'would keep only the first 25 bytes of the identity "%s", "%s"' % ('x' * 26, 'x' * 25)),
    (dict(identity='a/noreboot'), dict(LINUX, identity=dict(old=u'', new=u'a')), False,
     'keep only the first 1 bytes of the identity "a/noreboot", "a"'),
    (dict(entry=2, image='a.b/run=c'), dict(file_name=dict(old=u'', new=u'c')), False,
     'the file name "c", not "a"'),
    (dict(selection=dict(code=2, file_name=u'x/noreboot')), dict(file_name=dict(old=u'', new=u'x')), False,
     'keep only the first 1 bytes of the file name "x/noreboot", "x"'),
])
def test_a_preview_other_than_the_request_is_refused(host, run_action, args, options, fields, restart, reason):
    host.answer(0, shown(SAMPLE, fields, LINUX_CHANGES, restart=restart))
    failed, result, calls = run_action(boot_selection, args(**options))
    assert failed and result['msg'].startswith('refused: ') and reason in result['msg'] and len(calls) == 1
    assert result['changed'] is False and result['previous'] == returned(SAMPLE, DEVICE)


def test_identity_outside_ascii_compares_as_bytes(host, run_action, args):
    fields = dict(LINUX, identity=dict(old=u'Windows 98 SE', new=u'Caf\u00c3\u00a9 \\"'))
    host.answer(0, shown(SAMPLE, fields, LINUX_CHANGES))
    failed, result, calls = run_action(boot_selection, args(identity=u'Caf\u00e9 \\"'), check_mode=True, diff=True)
    assert not failed and result['changed']
    assert 'identity: "Caf\\xc3\\xa9 \\\\\\""\n' in result['diff']['after']
    assert result['selection']['identity_utf8'] == u'Caf\u00e9 \\"'


@pytest.mark.parametrize('data, msg, exit_code, detail', [
    (shown(SAMPLE, {}, (), exit_code=4, message='EMBRL parm string is too small!\n', detail='p is 80, needs 81'),
     'EMBRL parm string is too small!', 4, 'p is 80, needs 81'),
    (json.dumps(dict(device='disk', error=dict(exit_code=2, message='Unable to open device.\n',
                                               detail='cannot open "disk": No such file or directory'))),
     'Unable to open device.', 2, 'cannot open "%s": No such file or directory' % DEVICE),
    (shown(SAMPLE, {}, (), exit_code=1, message='Unknown option --x: pelmora\'s switches are /noreboot.\n'),
     'Unknown option --x: pelmora\'s switches are /noreboot.', 1, ''),
])
def test_pelmora_failures_from_the_preview(host, run_action, args, data, msg, exit_code, detail):
    host.answer(exit_code, data, 'e')
    failed, result, calls = run_action(boot_selection, args(entry=3, program='x'))
    assert failed and (result['msg'], result['exit_code'], result['detail']) == (msg, exit_code, detail)
    assert (result['rc'], result['stderr']) == (exit_code, 'e')
    assert len(calls) == 1 and result['changed'] is False


def test_pelmora_show_without_json(host, run_action, args):
    host.answer(1, '', 'pelmora-show: wrong option')
    failed, result, calls = run_action(boot_selection, args(entry=3))
    assert failed and 'no JSON' in result['msg'] and result['stderr'] == 'pelmora-show: wrong option'


@pytest.mark.parametrize('rc, out, sectors_after, state_after, changed', [
    (5, '\nHD Write Error\n', SECTORS, SAMPLE, False),
    (2, '\nUnable to lock device.\n', SECTORS, SAMPLE, False),
    (5, '\nHD Write Error\n', WRITTEN, LINUX_AFTER, True),
])
def test_pelmora_failing_after_the_preview_reports_what_the_disk_holds(
        host, run_action, args, rc, out, sectors_after, state_after, changed):
    writes(host, shown(state_after), sectors=sectors_after, rc=rc, out=out, err='err')
    failed, result, calls = run_action(boot_selection, args(identity='Linux'))
    assert failed and result['msg'] == out.strip('\n') and result['changed'] is changed
    assert (result['rc'], result['exit_code'], result['stdout'], result['stderr']) == (rc, rc, out, 'err')
    assert result['selection'] == returned(state_after, DEVICE)
    assert result['previous'] == returned(SAMPLE, DEVICE)


def test_pelmora_failing_where_the_disk_cannot_be_read_again_counts_as_a_change(host, run_action, args):
    writes(host, json.dumps(dict(device='disk', error=dict(exit_code=2, message='Unable to open device.\n'))),
           sectors=None, rc=3, out='\nHD Read Error\n')
    failed, result, calls = run_action(boot_selection, args(identity='Linux'))
    assert failed and result['changed'] is True and result['rc'] == 3
    assert 'could not be read again' in result['detail']


def test_pelmora_ending_0_without_writing_is_no_change(host, run_action, args):
    writes(host, shown(SAMPLE, {}, ()), sectors=SECTORS)
    failed, result, calls = run_action(boot_selection, args(identity='Linux'))
    assert failed and 'other than the one previewed' in result['msg'] and result['changed'] is False


def test_a_failure_before_the_write_is_no_change(host, run_action, args, tmp_path):
    host.answer(0, shown(SAMPLE, LINUX, LINUX_CHANGES))
    host.answer(2, json.dumps(dict(device='disk', error=dict(exit_code=2, message='Unable to lock device.\n'))),
                sectors=None)
    failed, result, calls = run_action(boot_selection, args(identity='Linux', backup=True, backup_dir=str(tmp_path)))
    assert failed and result['changed'] is False and result['rc'] == result['exit_code'] == 2
    assert result['selection'] == result['previous'] == returned(SAMPLE, DEVICE)
    assert result['backup_file'] is None and len(calls) == 2


@pytest.mark.parametrize('after', [
    shown(LINUX_AFTER, {}, LINUX_CHANGES[:1]),
    shown(dict(LINUX_AFTER, identity=u'Linux2', identity_field=u'Linux2'), {}, ()),
    shown(dict(LINUX_AFTER, embrl_offset=1405), {}, ()),
])
def test_read_back_other_than_the_preview_fails(host, run_action, args, after):
    writes(host, after)
    failed, result, calls = run_action(boot_selection, args(identity='Linux'))
    assert failed and 'other than the one previewed' in result['msg'] and result['changed'] is True
    assert result['expected'] == returned(LINUX_AFTER, DEVICE)


def _backup_dir_cases(base):
    """Each backup_dir another user could replace the backup in, with the words of its refusal."""
    other = os.path.join(base, 'other')
    os.mkdir(other, 0o700)
    os.chown(other, 4242, 4242)
    wide = os.path.join(base, 'wide')
    os.mkdir(wide)
    os.chmod(wide, 0o777)
    group = os.path.join(base, 'group')
    os.mkdir(group)
    os.chmod(group, 0o770)
    sticky = os.path.join(base, 'sticky')
    os.mkdir(sticky)
    os.chmod(sticky, 0o1777)
    sticky_group = os.path.join(base, 'sticky-group')
    os.mkdir(sticky_group)
    os.chmod(sticky_group, 0o1770)
    real = os.path.join(base, 'real')
    os.mkdir(real, 0o700)
    os.symlink(real, os.path.join(base, 'link'))
    os.symlink(other, os.path.join(base, 'link-other'))
    return [
        (other, 'other is owned by the user ID 4242'),
        (os.path.join(other, 'new'), 'other is owned by the user ID 4242'),
        (wide, 'wide may be written to by its group or by others (drwxrwxrwx)'),
        (group, 'group may be written to by its group or by others (drwxrwx---)'),
        (sticky, 'sticky may be written to by its group or by others (drwxrwxrwt)'),
        (os.path.join(base, 'link'), 'through the symbolic link'),
        (os.path.join(base, 'link-other'), 'through the symbolic link'),
        (os.path.join(base, 'link', 'below'), 'through the symbolic link'),
        (os.path.join(wide, 'new', 'backups'), 'wide may be written to by its group or by others (drwxrwxrwx)'),
        (os.path.join(group, 'new'), 'group may be written to by its group or by others'),
    ], [(os.path.join(sticky, 'new', 'backups'), 2), (os.path.join(sticky_group, 'new'), 1),
        (os.path.join(real, 'a', 'b'), 2)]


@pytest.mark.skipif(os.geteuid() != 0, reason='a directory of another user needs root to make')
def test_backup_dirs_another_user_could_replace_are_refused_before_anything_is_written(
        host, run_action, args, tmp_path):
    base = tmp_path / 'base'
    base.mkdir()
    os.chmod(str(tmp_path), 0o755)
    os.chmod(str(base), 0o700)
    refused, accepted = _backup_dir_cases(str(base))
    for path, words in refused:
        host.answer(0, shown(SAMPLE, LINUX, LINUX_CHANGES))
        failed, result, calls = run_action(boot_selection, args(identity='Linux', backup=True, backup_dir=path))
        assert failed and result['msg'].startswith('refused: ') and words in result['msg'], (path, result['msg'])
        assert result['changed'] is False
    for path, made in accepted:
        writes(host, shown(LINUX_AFTER, {}, ()))
        failed, result, calls = run_action(boot_selection, args(identity='Linux', backup=True, backup_dir=path))
        assert not failed and result['backup_file'].startswith(path + '/'), (path, result)
        for part in [path, os.path.dirname(path)][:made]:
            assert stat.S_IMODE(os.stat(part).st_mode) == 0o700, part


def test_a_relative_backup_dir_is_refused(host, run_action, args):
    failed, result, calls = run_action(boot_selection, args(identity='Linux', backup=True, backup_dir='backups'))
    assert failed and 'must be an absolute path' in result['msg'] and calls == []


@pytest.mark.parametrize('options, message', [
    (dict(entry=1, identity='a'), 'mutually exclusive'),
    (dict(keyword='next', entry=2), 'mutually exclusive'),
    (dict(selection=dict(code=2), entry=2), 'mutually exclusive'),
    (dict(selection=dict(code=2), program='x'), 'mutually exclusive'),
    (dict(entry=1, image='a', program='b'), 'mutually exclusive'),
    (dict(entry=1, chdir='/tmp'), 'mutually exclusive'),
    (dict(image='a'), 'one of the following is required: entry, identity, keyword, selection'),
    (dict(keyword='Next'), 'value of keyword must be one of'),
    (dict(entry=1, device='disk.img'), 'absolute path'),
])
def test_option_combinations_that_are_refused(host, run_action, args, options, message):
    failed, result, calls = run_action(boot_selection, args(**options))
    assert failed and message in result['msg'] and calls == []


AUTO_SCAN = dict(disks=[
    dict(device='/dev/sda', by_id='/dev/disk/by-id/ata-X_1', bytes=500107862016, records=True, message='',
         embrl_sector=1, code=2, meaning='entry', identity=u'Windows 98 SE', file_name=u''),
    dict(device='/dev/sdb', by_id=None, bytes=16013942784, records=False, message='EMBR not found!\n',
         embrl_sector=None, code=None, meaning=None, identity=None, file_name=None),
], disks_skipped=0, drive_map_line='80=/dev/sda', udev_rule=None)


def test_device_auto_uses_the_one_disk_with_the_records(host, run_action, args):
    host.answer(0, json.dumps(AUTO_SCAN))
    host.answer(0, shown(SAMPLE, {}, ()))
    failed, result, calls = run_action(boot_selection, args(device='auto', entry=2))
    assert not failed and not result['changed'] and result['device'] == '/dev/disk/by-id/ata-X_1'
    assert calls[0].args == [b'--scan', b'--json'] and calls[1].link == '/dev/sda'
    assert result['selection']['device'] == '/dev/disk/by-id/ata-X_1'
    assert len(host.scripts) == 1


def test_device_auto_with_a_disk_the_shell_cannot_take_from_the_scan_looks_again(host, run_action, args):
    odd = dict(AUTO_SCAN['disks'][0], device='/dev/odd"name', by_id=None)
    host.answer(0, json.dumps(dict(AUTO_SCAN, disks=[odd], drive_map_line='80=/dev/odd"name')))
    host.answer(0, shown(SAMPLE, {}, ()))
    failed, result, calls = run_action(boot_selection, args(device='auto', entry=2))
    assert not failed and result['device'] == '/dev/odd"name' and calls[1].link == '/dev/odd"name'
    assert len(host.scripts) == 2


def test_device_auto_writes_on_the_disk_the_scan_found(host, run_action, args):
    host.answer(0, json.dumps(AUTO_SCAN))
    writes(host, shown(LINUX_AFTER, {}, ()))
    failed, result, calls = run_action(boot_selection, args(device='auto', identity='Linux'))
    assert not failed and result['changed'] and len(host.scripts) == 2
    assert [call.link for call in calls] == [None, '/dev/sda', '/dev/sda', '/dev/sda', '/dev/sda']
    assert result['selection'] == returned(LINUX_AFTER, '/dev/disk/by-id/ata-X_1')


@pytest.mark.parametrize('disks, words', [
    ([AUTO_SCAN['disks'][1]], 'device=auto: no disk holds the records (/dev/sdb: EMBR not found!)'),
    ([AUTO_SCAN['disks'][0], dict(AUTO_SCAN['disks'][0], device='/dev/sdc')],
     'device=auto: 2 disks hold the records (/dev/sda: records found; /dev/sdc: records found)'),
    ([], 'device=auto: no disk holds the records (no disk in /proc/partitions)'),
])
def test_device_auto_without_exactly_one_disk_writes_nothing(host, run_action, args, disks, words):
    host.answer(4 if len(disks) < 2 else 0, json.dumps(dict(AUTO_SCAN, disks=disks, drive_map_line=None)))
    failed, result, calls = run_action(boot_selection, args(device='auto', entry=2))
    assert failed and result['msg'] == words and result['disks'] == disks and len(calls) == 1
