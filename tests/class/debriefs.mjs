// A debrief the class server stored against kelvaro-sim's of the same
// exercise and inputs, run under the trainee's name: the two differ only in
// the program that ran the run and when it started by the wall clock.
export function sameDebrief(stored, sim) {
  if (!stored.includes('"program": "kelvaro-class"'))
    return false;
  const apart = (debrief) => debrief.replace(/\n  "started": [^\n]*\n  "program": [^\n]*\n/, '\n');
  return apart(stored) === apart(sim);
}

// The run as kelvaro-sim's script: the inputs the store holds, each at its
// clock, the trainee's actions and the instructor's commands as the page
// applied them; commands gives kelvaro-sim's line for a tell or a trigger
// by its command's id, as the server issued it.
export function simScript(inputs, commands = {}) {
  const buttons = { 20: '1/20 sec', 10: '1/10 sec', 2: '1/2  sec', 0: '0    sec' };
  const lines = [];
  let clock = 0;
  for (const input of inputs) {
    const f = input.fields;
    const command = {
      enter: () => `enter ${f.tag} ${f.text}`,
      mode: () => `mode ${f.loop}`,
      rate: () => `button ${buttons[f.stepsPerSecond]}`,
      group: () => `button G ${f.group}`,
      trigger: () => commands[f.command],
      freeze: () => 'freeze',
      thaw: () => 'thaw',
      tell: () => commands[f.command],
    }[input.kind];
    if (!command)
      continue;
    if (input.clock > clock)
      lines.push(`wait ${input.clock - clock}`);
    clock = Math.max(clock, input.clock);
    lines.push(command());
  }
  return lines.join('\n') + '\n';
}
