// A debrief the class server stored against kelvaro-sim's of the same
// exercise and inputs, run under the trainee's name: the two differ only in
// the program that ran the run and when it started by the wall clock.
export function sameDebrief(stored, sim) {
  if (!stored.includes('"program": "kelvaro-class"'))
    return false;
  const apart = (debrief) => debrief.replace(/\n  "started": [^\n]*\n  "program": [^\n]*\n/, '\n');
  return apart(stored) === apart(sim);
}
