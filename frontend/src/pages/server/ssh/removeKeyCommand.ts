// Control and bidi characters would show a command other than the one a shell runs; matching them is
// the point here.
// eslint-disable-next-line no-control-regex
const unsafe = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ufffd]/;

function shellWord(word: string): string {
  return /^[A-Za-z0-9@%+=:,./_-]+$/.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`;
}

// The command that removes a host's entry from one known_hosts file, or null when it cannot be
// shown as something to paste.
export function removeKeyCommand(name: string, file: string): string | null {
  if (name === "" || file === "" || unsafe.test(name) || unsafe.test(file)) return null;
  return `ssh-keygen -R ${shellWord(name)} -f ${shellWord(file)}`;
}
