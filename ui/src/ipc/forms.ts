// The form commands of the back end.
import { invoke } from "./transport";

export const getFormFields = () => invoke("get_form_fields");
export const getFieldValue = (fieldName: string) => invoke("get_field_value", { fieldName });
export const setFieldValue = (fieldName: string, value: string) => invoke("set_field_value", { fieldName, value });
export const addFormField = (
  fieldType: string,
  name: string,
  pageIndex: number,
  x1: number,
  y1: number,
  x2: number,
  y2: number,
  options: string[] = [],
) => invoke("add_form_field", { fieldType, name, pageIndex, x1, y1, x2, y2, options });
