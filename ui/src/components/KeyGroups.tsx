import { Fragment } from "react";

/**
 * A recovery key laid out so that a line only ever breaks between two groups:
 * each group is unbreakable and a break is offered after each dash. The text
 * (and so a copy of it) stays the key exactly.
 */
export function KeyGroups({ value }: { value: string }) {
  const groups = value.split("-");
  return (
    <>
      {groups.map((group, i) => {
        const last = i === groups.length - 1;
        return (
          <Fragment key={i}>
            <span className="key-group">{last ? group : `${group}-`}</span>
            {!last && <wbr />}
          </Fragment>
        );
      })}
    </>
  );
}
