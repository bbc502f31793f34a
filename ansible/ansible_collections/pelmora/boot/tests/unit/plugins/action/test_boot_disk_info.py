# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

from ansible_collections.pelmora.boot.plugins.action import boot_disk_info, boot_selection

SDA = dict(device='/dev/sda', by_id=None, bytes=500107862016, records=True, message='', embrl_sector=1, code=2,
           meaning='entry', identity=u'Windows 98 SE', file_name=u'')
SDB = dict(device='/dev/sdb', by_id=None, bytes=16013942784, records=False, message='EMBR not found!\n',
           embrl_sector=None, code=None, meaning=None, identity=None, file_name=None)
RULE = u'SUBSYSTEM=="block", ENV{DEVTYPE}=="disk", ENV{ID_SERIAL}=="WDC_1", SYMLINK+="bootdisk"'


def scan(disks, **keys):
    data = dict(disks=disks, disks_skipped=0, drive_map_line=None, udev_rule=None)
    data.update(keys)
    return json.dumps(data)


@pytest.mark.parametrize('rc, out, boot_disk, reason', [
    (0, scan([SDA, SDB], drive_map_line='80=/dev/sda', udev_rule=RULE, udev_rule_reason=None), '/dev/sda', None),
    (0, scan([dict(SDA, by_id='/dev/disk/by-id/ata-WDC_1'), SDB], drive_map_line='80=/dev/sda'),
     '/dev/disk/by-id/ata-WDC_1', None),
    (4, scan([SDB], udev_rule_reason='no disk holds the records'), None, 'no disk holds the records'),
    (0, scan([SDA, dict(SDA, device='/dev/sdb')]), None, None),
])
def test_the_scan_as_returned(host, run_action, rc, out, boot_disk, reason):
    host.answer(rc, out)
    failed, result, calls = run_action(boot_disk_info, dict(pelmora_show=host.show))
    data = json.loads(out)
    assert not failed and not result['changed'] and result['boot_disk'] == boot_disk
    assert result['disks'] == data['disks'] and result['drive_map_line'] == data['drive_map_line']
    assert result['udev_rule'] == data['udev_rule'] and result['udev_rule_reason'] == reason
    assert calls[0].args == [b'--scan', b'--json']


@pytest.mark.parametrize('rc, out, err', [
    (1, '', 'pelmora-show: unknown option --scan'),
    (0, 'not json', ''),
    (0, json.dumps(dict(disks='x')), ''),
    (6, scan([SDA]), ''),
])
def test_a_scan_that_cannot_run_fails(host, run_action, rc, out, err):
    host.answer(rc, out, err)
    failed, result, calls = run_action(boot_disk_info, dict(pelmora_show=host.show))
    assert failed and result['msg'].startswith('pelmora-show --scan cannot run')
    assert (result['rc'], result['stdout'], result['stderr']) == (rc, out, err)


# The scan that could not list the disks, or read none of them: exit code 2
# with the reason in its JSON, or an older scan's exit code 4 with no disk and
# the reason only on standard error.
UNREADABLE = [
    (2, scan([], error='cannot read /proc/partitions: No such file or directory'), '',
     'cannot read /proc/partitions: No such file or directory'),
    (2, scan([dict(SDB, records=False, message='Unable to open device. (Permission denied)\n')],
             error=dict(exit_code=2, message='', detail='no disk could be read: Permission denied')), '',
     'no disk could be read: Permission denied'),
    (2, '{}', 'pelmora-show: cannot list the disks\n', 'pelmora-show: cannot list the disks'),
    (4, scan([], udev_rule_reason='not exactly one disk holds the records'),
     'pelmora-show: cannot read /proc/partitions: No such file or directory\n',
     'pelmora-show: cannot read /proc/partitions: No such file or directory'),
]


@pytest.mark.parametrize('rc, out, err, why', UNREADABLE)
def test_a_scan_that_could_not_read_the_disks_fails_saying_why(host, run_action, rc, out, err, why):
    host.answer(rc, out, err)
    failed, result, calls = run_action(boot_disk_info, dict(pelmora_show=host.show))
    assert failed and result['msg'] == 'pelmora-show --scan could not read the disks: ' + why
    assert result['rc'] == rc and 'boot_disk' not in result


@pytest.mark.parametrize('rc, out, err, why', UNREADABLE)
def test_device_auto_fails_saying_why_when_the_scan_could_not_read_the_disks(host, run_action, rc, out, err, why):
    host.answer(rc, out, err)
    failed, result, calls = run_action(boot_selection, dict(device='auto', entry=2, pelmora_show=host.show,
                                                            pelmora=host.pelmora))
    assert failed and result['msg'] == 'pelmora-show --scan could not read the disks: ' + why
    assert len(calls) == 1 and result['changed'] is False
