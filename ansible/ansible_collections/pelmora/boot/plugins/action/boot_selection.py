# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

"""pelmora.boot.boot_selection, carried out on the controller: pelmora-show's
preview and pelmora's run on the host through the connection's shell.

Two scripts run on the host: the first previews the command line (and lists
backup_dir's path), the second saves the sectors, checks that they are still
the ones previewed, runs pelmora and reads the disk back. What the words mean
is what pelmora-show's preview says pelmora makes of them on that disk.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import datetime
import posixpath

from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible_collections.pelmora.boot.plugins.plugin_utils.pelmora import (
    AUTO, AUTO_DRIVE, FILE_NAME_LENGTH, IDENTITY_CODE, IMS, KEYWORD_OF_CODE, KEYWORDS, NOREBOOT, RUN, Failure,
    PelmoraAction, assign, auto_device, auto_link, check_drive, checked_device, drive_text, failure, found_program,
    locate_text, named_run, quoted, run_script, scan_result, show_json, state_of, state_text, text_bytes)

SELECTIONS = ('entry', 'identity', 'keyword', 'selection')
FILE_NAMES = ('image', 'program')
DRIVES = ('device', 'chdir')
ENTRY_FIRST = 1
ENTRY_LAST = 255


class Request(object):
    """pelmora's one argument for the options, and what it must store: the
    code, the identity (None where any will do) and the file name (None where
    the disk has no room for one)."""

    def __init__(self, options):
        self.words = b''
        self.code = None
        self.identity = None
        self.file_name = b''
        if options.get('selection') is not None:
            self._selection(options['selection'])
        else:
            self._options(options)
        self.words += NOREBOOT

    def _options(self, options):
        if options.get('entry') is not None:
            entry = options['entry']
            if not ENTRY_FIRST <= entry <= ENTRY_LAST:
                raise Failure(msg='refused: entry must be a number from %d to %d, not %d' % (
                    ENTRY_FIRST, ENTRY_LAST, entry))
            self.words, self.code = to_bytes('%d' % entry), entry
        elif options.get('keyword') is not None:
            self.words, self.code = KEYWORDS[options['keyword']]
        else:
            self.identity = _text('identity', options['identity'])
            if not self.identity:
                raise Failure(msg='refused: identity is empty: pelmora would store an empty identity, '
                              'which names no boot item', command_line='/noreboot')
            self.words, self.code = self.identity, IDENTITY_CODE
        if options.get('image') is not None:
            image = _text('image', options['image'])
            self.words += IMS + image
            # /ims= names an image file; the boot manager keeps its name without the extension.
            self.file_name = image.split(b'.')[0]
        elif options.get('program') is not None:
            self.file_name = _text('program', options['program'])
            self.words += RUN + self.file_name

    def _selection(self, selection):
        """A selection as the modules return it, stored exactly: the code, the
        identity for code 255, the file name whole with /run=."""
        code = selection.get('code')
        if not isinstance(code, int) or isinstance(code, bool) or not 0 <= code <= 255:
            raise Failure(msg='refused: selection.code must be a number from 1 to 255, not %s' % (code,))
        if code == 0:
            raise Failure(msg='refused: selection.code is 0 (nothing stored), which pelmora cannot store')
        self.code = code
        if code == IDENTITY_CODE:
            self.identity = _stored('selection.identity', selection.get('identity'))
            self.words = self.identity
        elif code in KEYWORD_OF_CODE:
            self.words = KEYWORD_OF_CODE[code]
        else:
            self.words = to_bytes('%d' % code)
        name = selection.get('file_name')
        self.file_name = None if name is None else _stored('selection.file_name', name)
        if self.file_name is not None and len(self.file_name) > FILE_NAME_LENGTH:
            raise Failure(msg='refused: selection.file_name %s is %d bytes long; pelmora keeps at most %d' % (
                quoted(self.file_name), len(self.file_name), FILE_NAME_LENGTH))
        if self.file_name:
            self.words += RUN + self.file_name

    @property
    def text(self):
        return to_text(self.words, errors='surrogate_or_replace')


def _text(name, value):
    data = to_bytes(value, errors='surrogate_or_strict')
    if b'\0' in data:
        raise Failure(msg='refused: %s holds a zero byte, which would end pelmora\'s command line there' % name)
    return data


def _stored(name, value):
    """The bytes of a text as pelmora-show gives it, one code point per byte."""
    if not isinstance(value, str):
        raise Failure(msg='refused: %s must be a text, not %s' % (name, type(value).__name__))
    try:
        data = text_bytes(value)
    except UnicodeEncodeError:
        raise Failure(msg='refused: %s holds a character above U+00FF; pelmora-show gives each byte as the '
                      'character of the same value' % name)
    if b'\0' in data:
        raise Failure(msg='refused: %s holds a zero byte, which would end pelmora\'s command line there' % name)
    return data


def predicted(before, preview, request):
    """The state after the change that pelmora-show's preview describes."""
    after = dict(before)
    for key, change in preview.get('fields', {}).items():
        after[key] = change['new']
    if preview.get('changes'):
        if request.identity is not None and after.get('identity_field') is not None:
            after['identity_field'] = after['identity']
        if after.get('file_name') is not None:
            after['file_name_terminated'] = True
    if 'identity' in after:
        after['identity_utf8'] = state_of(dict(identity=after['identity']))['identity_utf8']
    return after


def _differs(what, stored, wanted):
    if stored is not None and wanted.startswith(stored) and len(stored) < len(wanted):
        return 'pelmora-show says pelmora would keep only the first %d bytes of the %s %s, %s' % (
            len(stored), what, quoted(wanted), quoted(stored))
    return 'pelmora-show says pelmora would store the %s %s, not %s' % (what, quoted(stored), quoted(wanted))


def preview_refusal(after, preview, request):
    """Why pelmora's reading of the words, as the preview shows it, is not what
    the request asks, or None."""
    if preview.get('restart'):
        return 'pelmora-show says pelmora would restart the machine'
    if after.get('code') != request.code:
        return 'pelmora-show says pelmora would read %s as the code %s (%s), not %d' % (
            quoted(request.words), after.get('code'), after.get('meaning'), request.code)
    stored = text_bytes(after.get('identity'))
    if request.identity is not None and stored != request.identity:
        return _differs('identity', stored, request.identity)
    stored = text_bytes(after.get('file_name'))
    wanted = request.file_name
    if wanted is None:
        return None
    if (stored is not None or wanted) and stored != wanted:
        return _differs('file name', stored, wanted)
    return None


def path_parts(path):
    """The path and every directory above it, the top first."""
    parts = []
    while True:
        parts.insert(0, path)
        parent = posixpath.dirname(path)
        if parent == path:
            return parts
        path = parent


def backup_listing(path):
    """Shell lines that list each directory of path that exists, from / down."""
    lines = []
    for number, part in enumerate(path_parts(posixpath.normpath(path))):
        lines.append('%sstep dir%d ls -ldn -- "$part" || exit 0\n' % (assign('part', part), number))
    return ''.join(lines)


def backup_dir_refusal(path, steps, user):
    """Why a backup in path could be replaced by another user than root and the
    module's user, or None, as sshd's StrictModes judges a path: each directory
    that exists must be owned by one of them, and none may be writable by its
    group or others, except a directory above with the sticky bit."""
    parts = path_parts(posixpath.normpath(path))
    for number, part in enumerate(parts):
        step = steps.get('dir%d' % number)
        if step is None or step.rc != 0:
            return None
        fields = step.stdout.split()
        mode, owner = fields[0], fields[2] if len(fields) > 2 else ''
        if mode.startswith('l'):
            return 'backup_dir %s is reached through the symbolic link %s' % (path, part)
        if not mode.startswith('d'):
            return 'backup_dir %s: %s is not a directory' % (path, part)
        if owner not in ('0', user):
            return 'backup_dir %s: %s is owned by the user ID %s, not by root or the user the module runs as' % (
                path, part, owner)
        writable = mode[5:6] == 'w' or mode[8:9] == 'w'
        if writable and (part == parts[-1] or mode[9:10] not in ('t', 'T')):
            return 'backup_dir %s: %s may be written to by its group or by others (%s)' % (path, part, mode[:10])
    return None


def selection_diff(device, before, after):
    return dict(before=state_text(before), after=state_text(after),
                before_header='%s (boot selection before)' % device,
                after_header='%s (boot selection after)' % device)


def programs_text(options):
    return (locate_text('show', 'pelmora-show', options['pelmora_show']) +
            locate_text('pelmora', 'pelmora', options['pelmora']))


class ActionModule(PelmoraAction):

    ARGUMENT_SPEC = dict(
        entry=dict(type='int'),
        identity=dict(type='str'),
        keyword=dict(type='str', choices=['next', 'shutdown', 'none']),
        selection=dict(type='dict'),
        image=dict(type='str'),
        program=dict(type='str'),
        device=dict(type='path'),
        chdir=dict(type='path'),
        backup=dict(type='bool', default=False),
        backup_dir=dict(type='path', default='/var/backups/pelmora'),
        pelmora=dict(type='path'),
        pelmora_show=dict(type='path'),
    )
    CONSTRAINTS = dict(
        mutually_exclusive=[list(SELECTIONS), list(FILE_NAMES), list(DRIVES), ['selection', 'image'],
                            ['selection', 'program']],
        required_one_of=[list(SELECTIONS), list(DRIVES)])

    def carry_out(self, options):
        request = Request(options)
        result = dict(changed=False, command_line=request.text)
        try:
            return self.steer(options, request, result)
        except Failure as failed:
            raise Failure(**dict(result, **failed.result))

    def steer(self, options, request, result):
        backup_dir = options['backup_dir'] if options['backup'] else None
        if backup_dir is not None and not backup_dir.startswith('/'):
            raise Failure(msg='refused: backup_dir must be an absolute path, not %s' % backup_dir)
        checked_device(options['device'])
        return self.apply(options, request, backup_dir, result)

    def apply(self, options, request, backup_dir, result):
        options, steps = self.look(options, request, backup_dir, result)
        before, preview, after, seen = self.judge(options, request, backup_dir, steps)
        result['previous'] = before
        if self.diff_mode:
            result['diff'] = selection_diff(before.get('device'), before, after)
        if not preview.get('changes') or self.check_mode:
            result.update(changed=bool(preview.get('changes')), selection=after)
            return result
        result['selection'] = before
        return self.write(options, request, backup_dir, seen, after, result)

    def look(self, options, request, backup_dir, result):
        """The first script: pelmora-show's preview of the words (for device=auto
        after the scan, in the same script where the shell finds the disk the
        scan names), the sectors' checksum, the module's user and backup_dir's
        path. The options come back with the disk as the play names it in
        device and the path pelmora runs on in link."""
        tail = assign('words', request.words)
        tail += 'step user id -u\n'
        tail += 'step preview in_dir "$cwd" "$show" --json --save "$d/seen.bin" -- "$words"\n'
        tail += 'step sum cksum "$d/seen.bin"\n'
        if backup_dir is not None:
            tail += backup_listing(backup_dir)
        device = options['device']
        steps = None
        if device == AUTO:
            steps = run_script(self, programs_text(options) + AUTO_DRIVE + tail)
            options = dict(options, pelmora_show=found_program(steps, 'show', 'pelmora-show'))
            data = scan_result(steps['scan'])
            device = auto_device(data)
            link = auto_link(steps, data)
            if link is None or 'preview' not in steps:
                steps, link = None, device
        else:
            link = device
        options = dict(options, device=device, link=link)
        if device is not None:
            result['device'] = device
        if steps is None:
            steps = run_script(self, programs_text(options) + drive_text(link, options['chdir']) + tail)
        found_program(steps, 'show', 'pelmora-show')
        found_program(steps, 'pelmora', 'pelmora')
        check_drive(steps, device, options['chdir'])
        return options, steps

    def judge(self, options, request, backup_dir, steps):
        """The stored state, the preview and the state it predicts, and the
        checksum of the sectors it read; a failure where the preview is not
        what the request asks."""
        device = options['device']
        data = show_json(steps['preview'], device)
        before = state_of(data, device)
        found = failure(data, steps['preview'].run(), device)
        if found is not None:
            raise Failure(previous=before, **found)
        preview = data.get('preview')
        if preview is None:
            raise Failure(msg='pelmora-show gave no preview', previous=before)
        after = predicted(before, preview, request)
        why = preview_refusal(after, preview, request)
        if why is None and backup_dir is not None:
            why = backup_dir_refusal(backup_dir, steps, steps['user'].stdout.strip())
        if why:
            raise Failure(msg='refused: ' + why, previous=before)
        seen = steps['sum'].stdout.split()[:2] if steps['sum'].rc == 0 else None
        return before, preview, after, seen

    def write(self, options, request, backup_dir, seen, expected, result):
        """The second script: the backup (or a private copy) of the sectors, the
        same sectors as previewed, pelmora's run and the read-back."""
        device = options['device']
        body = programs_text(options) + drive_text(options['link'], options['chdir']) + assign('words', request.words)
        body += assign('seen', ' '.join(seen or ['none']))
        if backup_dir is not None:
            for number, part in enumerate(path_parts(posixpath.normpath(backup_dir))):
                body += assign('part', part) + 'step mkdir%d sh -c \'[ -d "$1" ] || mkdir -m 0700 -- "$1"\' sh "$part" ' \
                    '|| exit 0\n' % number
            name = posixpath.join(backup_dir, 'sectors-0-62-%s.bin' % datetime.datetime.now().strftime('%Y%m%dT%H%M%S.%f'))
            body += assign('saved', name)
            result['backup_file'] = name
        else:
            body += 'saved=$d/before.bin\n'
        body += ('step save in_dir "$cwd" "$show" --json --save "$saved" -- "$words" || '
                 '{ step saved test -e "$saved"; exit 0; }\n'
                 'set -- $(cksum < "$saved")\n'
                 '[ "$1 $2" = "$seen" ] || { echo "@moved"; exit 0; }\n'
                 'step pelmora in_dir "$cwd" "$pelmora" "$words"\n'
                 'step verify in_dir "$cwd" "$show" --json --save "$d/now.bin" -- "$words"\n'
                 'step same cmp -s "$saved" "$d/now.bin"\n')
        steps = run_script(self, body)
        for number in range(len(path_parts(posixpath.normpath(backup_dir))) if backup_dir else 0):
            step = steps.get('mkdir%d' % number)
            if step is not None and step.rc != 0:
                result.pop('backup_file', None)
                raise Failure(msg='cannot create backup_dir %s: %s' % (backup_dir, step.stderr.strip()))
        return self.written(steps, device, expected, result)

    def written(self, steps, device, expected, result):
        save = steps.get('save')
        if save is None:
            raise Failure(msg='the sectors could not be saved before the write; nothing was written')
        data = show_json(save, device)
        found = failure(data, save.run(), device)
        if found is not None or save.rc != 0:
            if result.get('backup_file') and not (steps.get('saved') and steps['saved'].rc == 0):
                result['backup_file'] = None
            raise Failure(**(found or dict(save.run(), msg='pelmora-show --save failed: %s' % save.stderr.strip())))
        if 'pelmora' not in steps:
            raise Failure(msg='the records changed between the preview and the backup; nothing was written')
        changed = self.changed(steps)
        result['changed'] = changed is not False
        run = named_run(steps['pelmora'].run(), device)
        verify = steps.get('verify')
        data = show_json(verify, device) if verify is not None and verify.out else {}
        now = state_of(data, device)
        if run['rc'] != 0:
            message = run['stdout'].strip('\n') or run['stderr'].strip('\n')
            extra = dict(run, exit_code=run['rc'], selection=now)
            if changed is None:
                extra['detail'] = 'the disk could not be read again after the failure'
            raise Failure(msg=message or 'pelmora ended with exit code %d' % run['rc'], **extra)
        if failure(data, verify.run(), device) is not None or now != expected or \
                data.get('preview', {}).get('changes', True):
            raise Failure(msg='pelmora-show reads back a selection other than the one previewed',
                          expected=expected, selection=now)
        result['selection'] = now
        return result

    @staticmethod
    def changed(steps):
        """Whether sectors 0 to 62 differ from those saved before the write; None
        when the disk could not be read again."""
        same = steps.get('same')
        if same is None or same.rc not in (0, 1):
            return None
        return same.rc == 1
