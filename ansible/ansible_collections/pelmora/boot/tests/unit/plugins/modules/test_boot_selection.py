# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import stat

import pytest

from ansible_collections.pelmora.boot.plugins.modules import boot_selection
from ansible_collections.pelmora.boot.tests.unit.plugins.modules.fakes import PELMORA, SAMPLE, SECTORS, SHOW, saving, shown

DEVICE = '/dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456'
PROGRAMS = dict(pelmora=PELMORA, pelmora_show=SHOW)
LINUX = dict(code=dict(old=2, new=255), meaning=dict(old='entry', new='identity'),
             identity=dict(old=u'Windows 98 SE', new=u'Linux'))
LINUX_CHANGES = [dict(offset=939, old=87, new=76), dict(offset=964, old=2, new=255)]
LINUX_AFTER = dict(SAMPLE, code=255, meaning='identity', identity=u'Linux', identity_field=u'Linux')


def args(**options):
    return dict(PROGRAMS, device=DEVICE, **options)


def preview_call(words):
    return [SHOW.encode(), b'--json', b'--', words]


def save_call(call, words=None):
    """The --save FILE of the call, after checking that the call is pelmora-show's with it."""
    name = call.args[3]
    assert call.args[:3] == [SHOW.encode(), b'--json', b'--save'] and os.path.isabs(name)
    assert call.args[4:] == ([] if words is None else [b'--', words])
    return name


def test_real_run_previews_writes_with_noreboot_and_reads_back(run_module):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
        saving((0, shown(SAMPLE, LINUX, LINUX_CHANGES), '')),
        (0, '\n', ''),
        (0, shown(LINUX_AFTER, {}, ()), ''),
    ])
    assert not failed and result['changed']
    saved = save_call(calls[1], b'Linux/noreboot')
    assert [call.args for call in calls[:1] + calls[2:]] == [
        preview_call(b'Linux/noreboot'), [PELMORA.encode(), b'Linux/noreboot'], preview_call(b'Linux/noreboot')]
    assert not os.path.exists(saved) and result['device'] == DEVICE
    assert result['selection'] == dict(LINUX_AFTER, device=DEVICE)
    assert result['previous'] == dict(SAMPLE, device=DEVICE)
    assert result['command_line'] == 'Linux/noreboot'
    assert 'backup_file' not in result and 'diff' not in result
    for call in calls:
        assert call.drive_map == b'80=disk\n' and call.link == DEVICE
        assert call.kwargs['expand_user_and_vars'] is False and call.kwargs['ignore_invalid_cwd'] is False
        assert os.path.basename(call.cwd).startswith('pelmora-')
    assert len(set(call.cwd for call in calls)) == 1 and not os.path.exists(calls[0].cwd)


@pytest.mark.parametrize('options, words', [
    (dict(entry=3), b'3/noreboot'),
    (dict(entry=3, image='backup.cfg'), b'3/ims=backup.cfg/noreboot'),
    (dict(keyword='shutdown', program='tool.exe'), b'/Shutdown/run=tool.exe/noreboot'),
    (dict(identity=u'Main syst\u00e8me', image='$HOME/~x'), b'Main syst\xc3\xa8me/ims=$HOME/~x/noreboot'),
])
def test_command_line_reaches_pelmora_show_as_one_argument(run_module, options, words):
    failed, result, calls = run_module(boot_selection.main, args(**options), [
        (0, shown(SAMPLE, dict(code=dict(old=2, new=3)), [dict(offset=964, old=2, new=3)], exit_code=4,
                  message='EMBRL parm string is too small!\n'), ''),
    ])
    assert failed and result['exit_code'] == 4
    assert [call.args for call in calls] == [preview_call(words)]


def test_chdir_runs_in_that_directory_with_its_drive_map(run_module, tmp_path):
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, chdir=str(tmp_path), entry=2), [
        (0, shown(SAMPLE, {}, ()), ''),
    ])
    assert not failed and not result['changed']
    assert calls[0].cwd == str(tmp_path) and calls[0].drive_map is None
    assert result['selection']['device'] == 'disk' and os.path.isdir(str(tmp_path))
    assert 'device' not in result


def test_nothing_to_change_runs_no_pelmora_and_makes_no_backup(run_module, tmp_path):
    backups = tmp_path / 'backups'
    failed, result, calls = run_module(
        boot_selection.main, args(entry=2, backup=True, backup_dir=str(backups)),
        [(0, shown(SAMPLE, {}, ()), '')], diff=True)
    assert not failed and not result['changed'] and len(calls) == 1
    assert result['selection'] == result['previous'] == dict(SAMPLE, device=DEVICE)
    assert result['diff']['before'] == result['diff']['after']
    assert not backups.exists()


def test_check_mode_only_previews(run_module, tmp_path):
    backups = tmp_path / 'backups'
    failed, result, calls = run_module(
        boot_selection.main, args(identity='Linux', backup=True, backup_dir=str(backups)),
        [(0, shown(SAMPLE, LINUX, LINUX_CHANGES), '')], check_mode=True, diff=True)
    assert not failed and result['changed'] and len(calls) == 1
    assert result['selection'] == dict(LINUX_AFTER, device=DEVICE)
    assert result['diff'] == dict(
        before_header=DEVICE + ' (boot selection before)', after_header=DEVICE + ' (boot selection after)',
        before='code: 2\nmeaning: entry\nidentity: "Windows 98 SE"\nfile name: ""\n',
        after='code: 255\nmeaning: identity\nidentity: "Linux"\nfile name: ""\n')
    assert not backups.exists()


def test_backup_is_saved_by_pelmora_show_before_the_write(run_module, tmp_path):
    backups = tmp_path / 'new' / 'backups'
    backups.parent.mkdir()
    failed, result, calls = run_module(
        boot_selection.main, args(identity='Linux', backup=True, backup_dir=str(backups)), [
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
            (0, '\n', ''),
            (0, shown(LINUX_AFTER, {}, ()), ''),
        ])
    assert not failed and result['changed']
    name = result['backup_file']
    assert os.path.dirname(name) == str(backups) and os.path.basename(name).startswith('sectors-0-62-')
    assert calls[1].args == [SHOW.encode(), b'--json', b'--save', name.encode(), b'--', b'Linux/noreboot']
    assert calls[2].args == [PELMORA.encode(), b'Linux/noreboot']
    assert stat.S_IMODE(os.stat(str(backups)).st_mode) == 0o700


def test_records_that_change_before_the_backup_stop_the_write(run_module, tmp_path):
    failed, result, calls = run_module(
        boot_selection.main, args(identity='Linux', backup=True, backup_dir=str(tmp_path)), [
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES[1:]), ''),
        ])
    assert failed and 'nothing was written' in result['msg'] and len(calls) == 2


@pytest.mark.parametrize('options', [
    dict(identity='2000'), dict(identity='3/x'), dict(identity=' 7'), dict(identity='/next'),
    dict(identity='a/noreboot'), dict(identity='a/ims=x'), dict(identity='x' * 26), dict(identity='--x'),
    dict(entry=2, image='a/NOREBOOT'), dict(entry=2, program='p' * 64), dict(entry=0), dict(entry=256),
])
def test_refusals_run_nothing(run_module, options):
    failed, result, calls = run_module(boot_selection.main, args(**options), [])
    assert failed and result['msg'].startswith('refused: ') and calls == []
    assert result['command_line'].endswith('/noreboot')


@pytest.mark.parametrize('options, message', [
    (dict(entry=1, identity='a'), 'mutually exclusive'),
    (dict(keyword='next', entry=2), 'mutually exclusive'),
    (dict(entry=1, image='a', program='b'), 'mutually exclusive'),
    (dict(entry=1, chdir='/tmp'), 'mutually exclusive'),
    (dict(image='a'), 'one of the following is required: entry, identity, keyword'),
    (dict(keyword='Next'), 'value of keyword must be one of'),
])
def test_option_combinations_that_are_refused(run_module, options, message):
    failed, result, calls = run_module(boot_selection.main, args(**options), [])
    assert failed and message in result['msg'] and calls == []


def test_a_drive_is_required(run_module):
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, entry=1), [])
    assert failed and 'device, chdir' in result['msg'] and calls == []


def test_relative_device_is_refused(run_module):
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, entry=1, device='disk.img'), [])
    assert failed and 'absolute path' in result['msg'] and calls == []


@pytest.mark.parametrize('fields, restart, reason', [
    (LINUX, True, 'would restart the machine'),
    (dict(LINUX, identity=dict(old=u'Windows 98 SE', new=u'Linu')), False, 'the identity "Linu", not "Linux"'),
    (dict(LINUX, code=dict(old=2, new=254)), False, 'the code 254, not 255'),
    (dict(LINUX, file_name=dict(old=u'', new=u'x')), False, 'the file name "x", not ""'),
])
def test_a_preview_other_than_the_request_is_refused(run_module, fields, restart, reason):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, fields, LINUX_CHANGES, restart=restart), ''),
    ])
    assert failed and reason in result['msg'] and len(calls) == 1


def test_identity_outside_ascii_compares_as_bytes(run_module):
    fields = dict(LINUX, identity=dict(old=u'Windows 98 SE', new=u'Caf\u00c3\u00a9 \\"'))
    failed, result, calls = run_module(boot_selection.main, args(identity=u'Caf\u00e9 \\"'), [
        (0, shown(SAMPLE, fields, LINUX_CHANGES), ''),
    ], check_mode=True, diff=True)
    assert not failed and result['changed']
    assert 'identity: "Caf\\xc3\\xa9 \\\\\\""\n' in result['diff']['after']


@pytest.mark.parametrize('data, msg, exit_code, detail', [
    (shown(SAMPLE, {}, (), exit_code=4, message='EMBRL parm string is too small!\n', detail='p is 80, needs 81'),
     'EMBRL parm string is too small!', 4, 'p is 80, needs 81'),
    (json.dumps(dict(device='disk', error=dict(exit_code=2, message='Unable to open device.\n',
                                               detail='cannot open "disk": No such file or directory'))),
     'Unable to open device.', 2, 'cannot open "disk": No such file or directory'),
    (json.dumps(dict(device='disk', error=dict(exit_code=3, message='HD Read Error\n', detail='only 10000'))),
     'HD Read Error', 3, 'only 10000'),
])
def test_pelmora_failures_from_the_preview(run_module, data, msg, exit_code, detail):
    failed, result, calls = run_module(boot_selection.main, args(entry=3, program='x'), [(exit_code, data, 'e')])
    assert failed and (result['msg'], result['exit_code'], result['detail']) == (msg, exit_code, detail)
    assert (result['rc'], result['stdout'], result['stderr']) == (exit_code, data, 'e')
    assert len(calls) == 1 and result['changed'] is False


def test_pelmora_show_without_json(run_module):
    failed, result, calls = run_module(boot_selection.main, args(entry=3), [(1, '', 'pelmora-show: wrong option')])
    assert failed and 'no JSON' in result['msg'] and result['stderr'] == 'pelmora-show: wrong option'


@pytest.mark.parametrize('rc, out, sectors_after, state_after, changed', [
    (5, '\nHD Write Error\n', SECTORS, SAMPLE, False),
    (2, '\nUnable to lock device.\n', SECTORS, SAMPLE, False),
    (5, '\nHD Write Error\n', SECTORS[:-1] + b'\x00', LINUX_AFTER, True),
])
def test_pelmora_failing_after_the_preview_reports_what_the_disk_holds(
        run_module, rc, out, sectors_after, state_after, changed):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
        saving((0, shown(SAMPLE, LINUX, LINUX_CHANGES), '')),
        (rc, out, 'err'),
        saving((0, shown(state_after), ''), sectors_after),
    ])
    assert failed and result['msg'] == out.strip('\n') and result['changed'] is changed
    assert (result['rc'], result['exit_code'], result['stdout'], result['stderr']) == (rc, rc, out, 'err')
    assert result['selection'] == dict(state_after, device=DEVICE)
    assert result['previous'] == dict(SAMPLE, device=DEVICE)
    before, after = save_call(calls[1], b'Linux/noreboot'), save_call(calls[3])
    assert before != after and not os.path.exists(before) and not os.path.exists(after)


def test_pelmora_failing_where_the_disk_cannot_be_read_again_counts_as_a_change(run_module):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
        saving((0, shown(SAMPLE, LINUX, LINUX_CHANGES), '')),
        (3, '\nHD Read Error\n', ''),
        (2, json.dumps(dict(device='disk', error=dict(exit_code=2, message='Unable to open device.\n'))), ''),
    ])
    assert failed and result['changed'] is True and result['rc'] == 3
    assert 'could not be read again' in result['detail']


def test_a_failure_before_the_write_is_no_change(run_module, tmp_path):
    failed, result, calls = run_module(
        boot_selection.main, args(identity='Linux', backup=True, backup_dir=str(tmp_path)), [
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
            (2, json.dumps(dict(device='disk', error=dict(exit_code=2, message='Unable to lock device.\n'))), ''),
        ])
    assert failed and result['changed'] is False and result['rc'] == result['exit_code'] == 2
    assert result['selection'] == result['previous'] == dict(SAMPLE, device=DEVICE)


@pytest.mark.parametrize('after', [
    shown(LINUX_AFTER, {}, LINUX_CHANGES[:1]),
    shown(dict(LINUX_AFTER, identity=u'Linux2', identity_field=u'Linux2'), {}, ()),
    shown(dict(LINUX_AFTER, embrl_offset=1405), {}, ()),
])
def test_read_back_other_than_the_preview_fails(run_module, after):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
        saving((0, shown(SAMPLE, LINUX, LINUX_CHANGES), '')),
        (0, '\n', ''),
        (0, after, ''),
    ])
    assert failed and 'other than the one previewed' in result['msg']
    assert result['expected'] == dict(LINUX_AFTER, device=DEVICE)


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
    real = os.path.join(base, 'real')
    os.mkdir(real, 0o700)
    os.symlink(real, os.path.join(base, 'link'))
    os.symlink(other, os.path.join(base, 'link-other'))
    return [
        (other, 'owned by the user ID 4242'),
        (wide, 'by its group or by others (mode 0777)'),
        (group, 'by its group or by others (mode 0770)'),
        (os.path.join(base, 'link'), 'through the symbolic link'),
        (os.path.join(base, 'link-other'), 'through the symbolic link'),
        (os.path.join(base, 'link', 'below'), 'through the symbolic link'),
        (os.path.join(wide, 'new', 'backups'), 'which others may write to (and which has no sticky bit)'),
        ('backups', 'must be an absolute path'),
        ('./var/backups', 'must be an absolute path'),
    ], [os.path.join(sticky, 'new', 'backups'), os.path.join(real, 'a', 'b')]


@pytest.mark.skipif(os.geteuid() != 0, reason='a directory of another user needs root to make')
def test_backup_dirs_another_user_could_replace_are_refused_before_anything_runs(run_module, tmp_path):
    os.chmod(str(tmp_path), 0o700)
    refused, accepted = _backup_dir_cases(str(tmp_path))
    for path, words in refused:
        failed, result, calls = run_module(
            boot_selection.main, args(identity='Linux', backup=True, backup_dir=path), [])
        assert failed and result['msg'].startswith('refused: ') and words in result['msg'], path
        assert calls == [] and not result.get('changed')
    for path in accepted:
        failed, result, calls = run_module(
            boot_selection.main, args(identity='Linux', backup=True, backup_dir=path), [
                (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
                saving((0, shown(SAMPLE, LINUX, LINUX_CHANGES), '')),
                (0, '\n', ''),
                (0, shown(LINUX_AFTER, {}, ()), ''),
            ])
        assert not failed and result['backup_file'].startswith(path + '/'), path
        for part in (path, os.path.dirname(path)):
            assert stat.S_IMODE(os.stat(part).st_mode) == 0o700, part


AUTO_SCAN = dict(disks=[
    dict(device='/dev/sda', bytes=500107862016, records=True, message='', embrl_sector=1, code=2,
         meaning='entry', identity=u'Windows 98 SE', file_name=u''),
    dict(device='/dev/sdb', bytes=16013942784, records=False, message='EMBR not found!\n', embrl_sector=None,
         code=None, meaning=None, identity=None, file_name=None),
], disks_skipped=0, drive_map_line='80=/dev/sda', udev_rule=None)


def test_device_auto_uses_the_one_disk_with_the_records(run_module):
    scan = dict(AUTO_SCAN, disks=[dict(AUTO_SCAN['disks'][0], by_id='/dev/disk/by-id/ata-X_1')] + AUTO_SCAN['disks'][1:])
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, device='auto', entry=2), [
        (0, json.dumps(scan), ''),
        (0, shown(SAMPLE, {}, ()), ''),
    ])
    assert not failed and not result['changed'] and result['device'] == '/dev/disk/by-id/ata-X_1'
    assert calls[0].args == [SHOW.encode(), b'--scan', b'--json'] and calls[1].link == '/dev/disk/by-id/ata-X_1'
    assert result['selection']['device'] == '/dev/disk/by-id/ata-X_1'


@pytest.mark.parametrize('disks, words', [
    ([AUTO_SCAN['disks'][1]], 'device=auto: no disk holds the records (/dev/sdb: EMBR not found!)'),
    ([AUTO_SCAN['disks'][0], dict(AUTO_SCAN['disks'][0], device='/dev/sdc')],
     'device=auto: 2 disks hold the records (/dev/sda: records found; /dev/sdc: records found)'),
    ([], 'device=auto: no disk holds the records (no disk in /proc/partitions)'),
])
def test_device_auto_without_exactly_one_disk_writes_nothing(run_module, disks, words):
    scan = dict(AUTO_SCAN, disks=disks, drive_map_line=None)
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, device='auto', entry=2), [
        (4 if len(disks) < 2 else 0, json.dumps(scan), ''),
    ])
    assert failed and result['msg'] == words and result['disks'] == disks and len(calls) == 1
